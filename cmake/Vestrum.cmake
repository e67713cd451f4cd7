# Shared helpers for the module CMakeLists files.

# vestrum_add_tests(<prefix> LIBS <libs...> [LONG <names...>])
# Every tests/*_test.cpp of the calling folder becomes one test program linked with LIBS, the
# panel test fixture and gtest_main; every tests/programs/*.cpp becomes a helper program that the
# tests may start (it lands beside the test programs in bin/). The programs named in LONG (file
# names without .cpp) drive whole panels through the built programs and get more time on a loaded
# machine.
function(vestrum_add_tests prefix)
  if(NOT VESTRUM_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS;LONG" ${ARGN})
  file(GLOB programs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/programs/*.cpp)
  set(program_targets)
  foreach(src ${programs})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${prefix}_${name} ${src})
    target_link_libraries(${prefix}_${name} PRIVATE ${ARG_LIBS} ce_testing)
    list(APPEND program_targets ${prefix}_${name})
  endforeach()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${prefix}_${name} ${src})
    target_link_libraries(${prefix}_${name} PRIVATE ${ARG_LIBS} ce_testing GTest::gtest GTest::gmock GTest::gtest_main)
    if(program_targets)
      add_dependencies(${prefix}_${name} ${program_targets})
    endif()
    set(timeout 300)
    if(name IN_LIST ARG_LONG)
      set(timeout 900)
    endif()
    gtest_discover_tests(${prefix}_${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT ${timeout})
  endforeach()
endfunction()

# vestrum_add_benchmarks(<prefix> LIBS <libs...>): every bench/*.cpp becomes a benchmark program.
function(vestrum_add_benchmarks prefix)
  if(NOT VESTRUM_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp)
  foreach(src ${benches})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${prefix}_${name} ${src})
    target_link_libraries(${prefix}_${name} PRIVATE ${ARG_LIBS} ce_testing benchmark::benchmark)
  endforeach()
endfunction()

# vestrum_add_fuzzers(<prefix> LIBS <libs...>)
# With VESTRUM_FUZZ (a clang build), every fuzz/*_fuzz.cpp of the calling folder becomes a libFuzzer
# program <prefix>_<name> whose seed corpus is fuzz/corpus/<name>/. The target `fuzzers` builds
# them all; fuzzers.txt in the build folder lists each program with its corpus (scripts/test runs
# each briefly over it).
function(vestrum_add_fuzzers prefix)
  if(NOT VESTRUM_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*_fuzz.cpp)
  foreach(src ${fuzzers})
    get_filename_component(name ${src} NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" corpus ${name})
    add_executable(${prefix}_${name} ${src})
    target_link_libraries(${prefix}_${name} PRIVATE ${ARG_LIBS})
    target_link_options(${prefix}_${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzzers ${prefix}_${name})
    set_property(GLOBAL APPEND PROPERTY VESTRUM_FUZZERS
                 "$<TARGET_FILE:${prefix}_${name}> ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${corpus}")
  endforeach()
endfunction()
