#pragma once
// Gives the heap's retained free memory back to the system, so that a resident-size reading
// afterwards shows what live blocks hold: mimalloc's collection in binaries linked with it
// (cmake/CadentiaAllocator.cmake), else glibc's trim.
#include <malloc.h>

// Weak: in a binary built without mimalloc they stay null.
#if __has_include(<mimalloc.h>)
#include <mimalloc.h>
#pragma weak mi_collect
#pragma weak mi_option_get
#pragma weak mi_option_set
#define CADENTIA_BENCH_MIMALLOC_HEADER 1
#else
extern "C" void mi_collect(bool force) __attribute__((weak));
#endif

namespace bench_support {

inline void release_heap() {
  if (mi_collect == nullptr) {
    ::malloc_trim(0);
    return;
  }
#ifdef CADENTIA_BENCH_MIMALLOC_HEADER
  // mimalloc hands freed pages back only once a delay has passed, and a forced collection
  // keeps to it: pages freed just before stay resident, and a load that reuses them grows the
  // resident size by less than it holds.
  const long delay = mi_option_get(mi_option_decommit_delay);
  mi_option_set(mi_option_decommit_delay, 0);
  mi_collect(true);
  mi_option_set(mi_option_decommit_delay, delay);
#else
  mi_collect(true);
#endif
}

}  // namespace bench_support
