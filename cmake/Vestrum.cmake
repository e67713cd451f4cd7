# Shared helpers for the module CMakeLists files.

# vestrum_add_tests(<prefix> LIBS <libs...>)
# Every tests/*_test.cpp of the calling folder becomes one test program linked with LIBS, the
# panel test fixture and gtest_main; every tests/programs/*.cpp becomes a helper program that the
# tests may start (it lands beside the test programs in bin/).
function(vestrum_add_tests prefix)
  if(NOT VESTRUM_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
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
    gtest_discover_tests(${prefix}_${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)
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

# vestrum_add_fuzzers(<prefix> LIBS <libs...>): with VESTRUM_FUZZ, every fuzz/*.cpp of the calling
# folder becomes the libFuzzer program fuzz_<prefix>_<name>, and a test that runs it for
# VESTRUM_FUZZ_SECONDS over its seed corpus fuzz/corpus/<name>. New inputs go to a folder of the
# build, never into the seed corpus; a crash leaves its input in the build's fuzz-artifacts/.
function(vestrum_add_fuzzers prefix)
  if(NOT VESTRUM_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
  foreach(src ${sources})
    get_filename_component(name ${src} NAME_WE)
    set(target fuzz_${prefix}_${name})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    set(work ${CMAKE_BINARY_DIR}/corpus/${target})
    set(artifacts ${CMAKE_BINARY_DIR}/fuzz-artifacts/)
    add_test(NAME ${target}
             COMMAND sh -c "mkdir -p '${work}' '${artifacts}' && exec \"$0\" -max_total_time=${VESTRUM_FUZZ_SECONDS} \
                            -timeout=30 -rss_limit_mb=4096 -artifact_prefix='${artifacts}' '${work}' \
                            '${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${name}'"
                     $<TARGET_FILE:${target}>)
    set_property(GLOBAL APPEND PROPERTY VESTRUM_FUZZERS ${target})
  endforeach()
endfunction()
