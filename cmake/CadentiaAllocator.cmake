# The general allocator of the project's own executables: mimalloc, linked into every test,
# benchmark and program binary. Its heaps are per thread, so a block freed by another thread
# than the one that allocated it (rows built by a query and released by the pool's workers)
# costs no shared lock, where glibc's arenas serialise such frees. The Python extension modules
# never link it: a module loaded into a host process must leave that process's malloc alone.
# The sanitizer builds keep their own allocator, which they need for their checks.
option(CADENTIA_MIMALLOC "Link mimalloc into the executables (tests, benchmarks, programs)" ON)
if(CADENTIA_SANITIZE OR CADENTIA_FUZZ)
  set(CADENTIA_MIMALLOC OFF)
endif()

if(CADENTIA_MIMALLOC AND (CADENTIA_TESTS OR CADENTIA_BENCH))
  find_package(mimalloc 2.0 CONFIG QUIET)
  if(NOT mimalloc_FOUND)
    message(FATAL_ERROR "mimalloc was not found. Install Debian's libmimalloc-dev (bash scripts/install-deps "
                        "does), or configure with -DCADENTIA_MIMALLOC=OFF to build with the C library's malloc.")
  endif()
endif()

# Links the allocator into executable `target`. The library stays a dependency of the binary
# even though it names none of its symbols (a linker passing --as-needed would drop it): it
# replaces malloc and free by being loaded before the C library.
set(CMAKE_LINK_LIBRARY_USING_cadentia_always_needed "LINKER:--push-state,--no-as-needed" "<LINK_ITEM>"
    "LINKER:--pop-state")
set(CMAKE_LINK_LIBRARY_USING_cadentia_always_needed_SUPPORTED TRUE)
function(cadentia_use_allocator target)
  if(CADENTIA_MIMALLOC)
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:cadentia_always_needed,mimalloc>")
  endif()
endfunction()
