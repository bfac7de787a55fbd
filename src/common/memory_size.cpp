#include "common/memory_size.hpp"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace common {
namespace {

std::uint64_t page_bytes() {
  const long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::uint64_t>(size) : 4096;
}

std::uint64_t physical_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  return pages > 0 ? static_cast<std::uint64_t>(pages) * page_bytes() : UINT64_MAX;
}

std::uint64_t mapped_bytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long long pages = 0;
  const int read = std::fscanf(statm, "%llu", &pages);
  std::fclose(statm);
  return read == 1 ? pages * page_bytes() : 0;
}

std::uint64_t free_heap_bytes() {
  const struct mallinfo2 heap = ::mallinfo2();
  return heap.fordblks;
}

}  // namespace

bool address_space_limited() {
  rlimit limit{};
  return ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

void fit_allocator_to_address_limit() {
  if (address_space_limited()) ::mallopt(M_ARENA_MAX, 1);
}

std::uint64_t usable_memory_bytes() {
  std::uint64_t usable = physical_bytes();
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const std::uint64_t mapped = mapped_bytes();
    const std::uint64_t cap = static_cast<std::uint64_t>(limit.rlim_cur);
    // The allocator's free heap is mapped but there to reuse without mapping more: a large
    // statement leaves the heap at its peak when a block still in use pins its top.
    const std::uint64_t room = (cap > mapped ? cap - mapped : 0) + free_heap_bytes();
    usable = std::min({usable, room, cap});
  }
  return usable;
}

}  // namespace common
