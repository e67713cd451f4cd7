# Shared helpers for the module CMakeLists files. A test, test program, benchmark or fuzz target is
# one source: it is compiled alone also where the sources of a library are compiled together.

# vestrum_add_tests(<prefix> LIBS <libs...> [LONG <test sources...>])
# Every tests/*_test.cpp of the calling folder becomes one test program linked with LIBS, the
# panel test fixture and gtest_main; every tests/programs/*.cpp becomes a helper program that the
# tests may start (it lands beside the test programs in bin/). A test file holding the line
# "// Long-running: ..." (it moves gibibytes or restores whole panels many times over) gets a longer
# time limit for its tests, which a loaded machine running every test at once needs.
function(vestrum_add_tests prefix)
  if(NOT VESTRUM_TESTS)
    return()
  endif()
  # LONG names the test sources (without extension) whose tests drive whole demo panels: they get
  # more time, as they share the machine with everything else that runs.
  cmake_parse_arguments(ARG "" "" "LIBS;LONG" ${ARGN})
  file(GLOB programs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/programs/*.cpp)
  set(program_targets)
  foreach(src ${programs})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${prefix}_${name} ${src})
    set_target_properties(${prefix}_${name} PROPERTIES UNITY_BUILD OFF)
    target_link_libraries(${prefix}_${name} PRIVATE ${ARG_LIBS} ce_testing)
    list(APPEND program_targets ${prefix}_${name})
  endforeach()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${prefix}_${name} ${src})
    set_target_properties(${prefix}_${name} PROPERTIES UNITY_BUILD OFF)
    target_link_libraries(${prefix}_${name} PRIVATE ${ARG_LIBS} ce_testing GTest::gtest GTest::gmock GTest::gtest_main)
    if(program_targets)
      add_dependencies(${prefix}_${name} ${program_targets})
    endif()
    file(STRINGS ${src} long_running REGEX "^// Long-running: " LIMIT_COUNT 1)
    # A *_demo_test or *_e2e_test runs the real programs on demo panels, through their reboots: minutes
    # each.
    # A higher cost starts a test sooner when several run at once (until ctest has timed them): a
    # long one left for the end would keep the last cores busy alone.
    set(timeout 300)
    set(cost 1)
    if(long_running)
      set(timeout 1800)
      set(cost 60)
    elseif(name MATCHES "_(demo|e2e)_test$" OR name IN_LIST ARG_LONG)
      set(timeout 1200)
      set(cost 30)
    endif()
    # A parameterised case is named by its index or its given name, not by a dump of its value's bytes.
    gtest_discover_tests(${prefix}_${name} DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES NO_PRETTY_TYPES
                         PROPERTIES TIMEOUT ${timeout} COST ${cost})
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
    set_target_properties(${prefix}_${name} PROPERTIES UNITY_BUILD OFF)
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
    set_target_properties(${prefix}_${name} PROPERTIES UNITY_BUILD OFF)
    target_link_libraries(${prefix}_${name} PRIVATE ${ARG_LIBS})
    target_link_options(${prefix}_${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzzers ${prefix}_${name})
    set_property(GLOBAL APPEND PROPERTY VESTRUM_FUZZERS
                 "$<TARGET_FILE:${prefix}_${name}> ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${corpus}")
  endforeach()
endfunction()
