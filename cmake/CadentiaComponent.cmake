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
    cadentia_unity_batches(${name})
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
      set_target_properties(${name}_tests PROPERTIES UNITY_BUILD ${CADENTIA_UNITY_TESTS} UNITY_BUILD_BATCH_SIZE 128
                                                     UNITY_BUILD_RELOCATABLE ON)
      cadentia_test_code(${name}_tests)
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
      # Beside the tests (CI's small-scale run of their checks), a benchmark compiles as test
      # code does: only its checks count there, and the libraries keep their own flags.
      if(CADENTIA_TEST_COMPILER)
        cadentia_test_code(bench_${stem})
      endif()
    endforeach()
  endif()
endfunction()

# Compiles the library's sources in batches of 32 files taken in path order, so that a batch
# holds neighbouring folders, which share most of their headers, and parses those headers and
# generates their inline code once for all 32. A file's local helpers then share a translation
# unit with the rest of its batch; files that set compile options of their own are compiled
# alone.
function(cadentia_unity_batches target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${CADENTIA_UNITY} UNITY_BUILD_BATCH_SIZE 32
                                             UNITY_BUILD_RELOCATABLE ON)
  # g++ treats every file of a batch but the batch itself as a header, and so warns of a local
  # type held by a template's field in any of them, which is only right for a header's types.
  if(CADENTIA_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Test code compiles fast in the optimised builds: it runs once per test, so optimising it saves
# nothing, while the libraries it exercises keep their build type's flags. Where the project
# compiles with g++, test code compiles with the clang found as CADENTIA_TEST_COMPILER at -O0,
# in about 60% of g++'s time at any level; both share libstdc++ and the platform's C++ ABI.
# Without it, test code compiles at -Og, where g++ 12 wrongly warns that parts of a moved
# std::variant may be used uninitialized; the libraries' -O3 build keeps that warning.
function(cadentia_test_code target)
  if(CADENTIA_TEST_COMPILER)
    set(launcher "${PROJECT_SOURCE_DIR}/cmake/compile-with")
    if(CCACHE_PROGRAM)
      list(APPEND launcher --launcher "${CCACHE_PROGRAM}")
    endif()
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${launcher};${CADENTIA_TEST_COMPILER}"
                                               CADENTIA_TEST_COMPILER "${CADENTIA_TEST_COMPILER}")
    # Designated initializers leave fields at their defaults, tests assign a value to itself on
    # purpose, and libstdc++ 12's own algorithms call its deprecated get_temporary_buffer.
    target_compile_options(${target} PRIVATE -O0 -Wno-missing-designated-field-initializers
                                             -Wno-self-assign-overloaded -Wno-deprecated-declarations)
  else()
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Og -Wno-maybe-uninitialized>)
    # g++ needs 6.9 GB for a batch of 128 test files under the sanitizers.
    set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE 32)
  endif()
endfunction()
