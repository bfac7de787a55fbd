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
    cadentia_unity_by_folder(${name} "${root}/src" ${sources})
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
      set_target_properties(${name}_tests PROPERTIES UNITY_BUILD ${CADENTIA_UNITY_TESTS} UNITY_BUILD_BATCH_SIZE 32
                                                     UNITY_BUILD_RELOCATABLE ON)
      cadentia_light_optimisation(${name}_tests)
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

# Compiles the library's sources in batches of at most 32 files of one folder, so each batch
# parses the headers its folder shares once. A file's local helpers then share a namespace with
# the rest of its batch; files that set compile options of their own are compiled alone.
function(cadentia_unity_by_folder target base)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${CADENTIA_UNITY} UNITY_BUILD_MODE GROUP
                                             UNITY_BUILD_RELOCATABLE ON)
  # g++ treats every file of a batch but the batch itself as a header, and so warns of a local
  # type held by a template's field in any of them, which is only right for a header's types.
  if(CADENTIA_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  foreach(source IN LISTS ARGN)
    file(RELATIVE_PATH relative "${base}" "${source}")
    get_filename_component(folder "${relative}" DIRECTORY)
    string(MAKE_C_IDENTIFIER "${folder}" group)
    if(NOT DEFINED count_${group})
      set(count_${group} 0)
    endif()
    math(EXPR batch "${count_${group}} / 32")
    math(EXPR count_${group} "${count_${group}} + 1")
    set_source_files_properties("${source}" PROPERTIES UNITY_GROUP "${group}_${batch}")
  endforeach()
endfunction()

# Test code compiles at -Og in the optimised builds: it runs once per test, so optimising its
# assertions' templates harder would cost up to half its compile time and save nothing. The
# libraries it exercises keep their build type's flags. At this level g++ 12 warns that parts
# of a moved std::variant may be used uninitialized, wrongly; the libraries' -O3 build keeps
# that warning.
function(cadentia_light_optimisation target)
  target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Og -Wno-maybe-uninitialized>)
endfunction()
