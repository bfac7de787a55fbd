#pragma once
// Gives the heap's retained free memory back to the system, so that a resident-size reading
// afterwards shows what live blocks hold: mimalloc's collection in binaries linked with it
// (cmake/CadentiaAllocator.cmake), else glibc's trim.
#include <malloc.h>

extern "C" void mi_collect(bool force) __attribute__((weak));

namespace bench_support {

inline void release_heap() {
  if (mi_collect != nullptr) {
    mi_collect(true);
  } else {
    ::malloc_trim(0);
  }
}

}  // namespace bench_support
