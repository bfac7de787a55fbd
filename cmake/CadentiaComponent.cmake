# cadentia_component(NAME DEPS <targets...> LIBS <libraries...>)
#
# Creates the static library NAME from every .cpp under src/NAME, one test
# binary NAME_tests from every *_test.cpp under tests/NAME, and, when benchmarks
# are enabled, one benchmark binary bench_STEM for bench/NAME_bench.cpp and for
# each bench/NAME_<part>_bench.cpp.
function(cadentia_component name)
  cmake_parse_arguments(ARG "" "" "DEPS;LIBS;TEST_LIBS" ${ARGN})
  set(root "${PROJECT_SOURCE_DIR}")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${root}/src/${name}/*.cpp")
  if(sources)
    add_library(${name} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)  # header-only so far
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope} "${root}/src")
  target_link_libraries(${name} ${scope} ${ARG_DEPS} ${ARG_LIBS})

  if(CADENTIA_TESTS)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS "${root}/tests/${name}/*_test.cpp")
    if(tests)
      add_executable(${name}_tests ${tests})
      target_include_directories(${name}_tests PRIVATE "${root}/tests")
      target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
      # The data folder's absolute path lives in a generated header that only its readers
      # include, so the other test files compile alike in every clone and share the cache.
      set(data_dir_header "${CMAKE_BINARY_DIR}/generated/test_data_dir.hpp")
      file(CONFIGURE OUTPUT "${data_dir_header}"
           CONTENT "#pragma once\n#define CADENTIA_TEST_DATA_DIR \"${root}/tests/data\"\n")
      target_include_directories(${name}_tests PRIVATE "${CMAKE_BINARY_DIR}/generated")
      # Test files share most of their headers, so compiling them in batches saves most of the
      # build; a file's local helpers then share a namespace with the rest of its batch. The
      # batches name their files by relative paths, so that clones share the compiler cache.
      set_target_properties(${name}_tests PROPERTIES UNITY_BUILD ${CADENTIA_UNITY_TESTS} UNITY_BUILD_BATCH_SIZE 8
                                                     UNITY_BUILD_RELOCATABLE ON)
      gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
    endif()
  endif()

  if(CADENTIA_BENCH)
    file(GLOB benches CONFIGURE_DEPENDS "${root}/bench/${name}_bench.cpp" "${root}/bench/${name}_*_bench.cpp")
    # A component whose name extends this one's (ombrel_mcp beside ombrel) owns its benchmarks.
    foreach(other IN LISTS CADENTIA_COMPONENTS)
      if(NOT other STREQUAL name AND other MATCHES "^${name}_")
        list(FILTER benches EXCLUDE REGEX "/${other}(_[^/]*)?_bench\\.cpp$")
      endif()
    endforeach()
    foreach(bench IN LISTS benches)
      get_filename_component(stem "${bench}" NAME_WE)
      string(REGEX REPLACE "_bench$" "" stem "${stem}")
      add_executable(bench_${stem} "${bench}")
      target_link_libraries(bench_${stem} PRIVATE ${name} cadentia_bench_main)
    endforeach()
  endif()
endfunction()
