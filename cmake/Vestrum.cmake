# Shared helpers for the module CMakeLists files.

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
    file(STRINGS ${src} long_running REGEX "^// Long-running: " LIMIT_COUNT 1)
    # A *_demo_test or *_e2e_test runs the real programs on demo panels, through their reboots: minutes
    # each.
    set(timeout 300)
    if(long_running)
      set(timeout 1800)
    elseif(name MATCHES "_(demo|e2e)_test$" OR name IN_LIST ARG_LONG)
      set(timeout 1200)
    endif()
    # A parameterised case is named by its index or its given name, not by a dump of its value's bytes.
    gtest_discover_tests(${prefix}_${name} DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES NO_PRETTY_TYPES
                         PROPERTIES TIMEOUT ${timeout})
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

# vestrum_precompile_headers(): with VESTRUM_PCH, every C++ target of the build reads the standard
# headers its sources use most from one precompiled header instead of parsing them again in each
# source file (most of an unoptimised compile). The header is built once per kind of object: one
# for libraries (-fPIC), one for programs (-fPIE), one for the test programs, which also take
# gtest. The libFuzzer build keeps its own plain compile. Called once, after every folder is added.
set(VESTRUM_PCH_HEADERS <algorithm> <array> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <cstring>
    <functional> <map> <memory> <mutex> <optional> <set> <sstream> <stdexcept> <string> <string_view>
    <thread> <utility> <vector>)
function(vestrum_precompile_headers)
  if(NOT VESTRUM_PCH)
    return()
  endif()
  set(pch_source ${CMAKE_BINARY_DIR}/vestrum_pch.cpp)
  file(WRITE ${pch_source} "int main() { return 0; }\n")
  add_library(vestrum_pch_library OBJECT ${pch_source})
  add_executable(vestrum_pch_program ${pch_source})
  foreach(target vestrum_pch_library vestrum_pch_program)
    target_precompile_headers(${target} PRIVATE ${VESTRUM_PCH_HEADERS})
  endforeach()
  if(VESTRUM_TESTS)
    add_executable(vestrum_pch_test ${pch_source})
    target_link_libraries(vestrum_pch_test PRIVATE GTest::gtest)
    target_precompile_headers(vestrum_pch_test PRIVATE ${VESTRUM_PCH_HEADERS} <gtest/gtest.h>)
  endif()
  set(directories ${CMAKE_SOURCE_DIR})
  while(directories)
    list(POP_FRONT directories directory)
    get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    list(APPEND directories ${subdirectories})
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(target MATCHES "^vestrum_pch_" OR NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
        continue()
      endif()
      get_target_property(libraries ${target} LINK_LIBRARIES)
      # A library that brings compile options or definitions (ncurses' feature macros) changes what
      # the standard headers declare: its users precompile their own, when they have enough sources.
      set(own_flags FALSE)
      foreach(library ${libraries})
        # pkg-config's imported targets are seen in their own folder only: their flags are read there.
        if(library MATCHES "^PkgConfig::(.+)$")
          get_directory_property(options DIRECTORY ${directory} DEFINITION ${CMAKE_MATCH_1}_CFLAGS_OTHER)
          if(options)
            set(own_flags TRUE)
          endif()
        endif()
      endforeach()
      get_target_property(sources ${target} SOURCES)
      list(LENGTH sources count)
      if(own_flags AND count GREATER_EQUAL 4)
        target_precompile_headers(${target} PRIVATE ${VESTRUM_PCH_HEADERS})
      elseif(own_flags)
        continue()
      elseif(type STREQUAL "EXECUTABLE" AND VESTRUM_TESTS AND "GTest::gtest" IN_LIST libraries)
        target_precompile_headers(${target} REUSE_FROM vestrum_pch_test)
      elseif(type STREQUAL "EXECUTABLE")
        target_precompile_headers(${target} REUSE_FROM vestrum_pch_program)
      else()
        target_precompile_headers(${target} REUSE_FROM vestrum_pch_library)
      endif()
    endforeach()
  endwhile()
endfunction()
