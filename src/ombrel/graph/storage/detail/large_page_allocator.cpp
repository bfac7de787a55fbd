/*
 * Serves large buffers from anonymous mappings aligned to 2 MiB and small ones from operator new.
 * The byte count alone picks the path, on allocation and again on release, so nothing is stored
 * beside a buffer. Advising a buffer obtained elsewhere shares only the threshold and the
 * rounding.
 */
#include "ombrel/graph/storage/detail/large_page_allocator.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace ombrel::graph::storage::detail {

const std::size_t kLargeBufferBytes = std::size_t{1} << 20;

namespace {

constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

std::size_t whole_huge_pages(std::size_t bytes) { return (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1); }

void* map_huge_pages(std::size_t bytes) {
  // Beyond this bound, the rounding and the extra huge page could wrap to a small length.
  if (bytes > SIZE_MAX / 2) throw std::bad_alloc();
  const std::size_t length = whole_huge_pages(bytes);
  // One huge page more than needed, so that an aligned start lies inside; the slack on either
  // side is returned at once.
  const std::size_t mapped = length + kHugePageBytes;
  void* region = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(region);
  // For 3 MiB, length is 4 MiB and mapped 6 MiB: a region starting 1 MiB past a boundary gives
  // back 1 MiB at each end.
  const std::uintptr_t aligned = (start + kHugePageBytes - 1) & ~std::uintptr_t{kHugePageBytes - 1};
  if (aligned > start) munmap(region, aligned - start);
  if (const std::size_t tail = start + mapped - (aligned + length); tail > 0) {
    munmap(reinterpret_cast<void*>(aligned + length), tail);
  }
  // Advice only: where the kernel has no huge page at hand the buffer lives on ordinary pages.
  madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

void advise_huge_pages(void* buffer, std::size_t bytes) noexcept {
  if (bytes < kLargeBufferBytes) return;
  const auto start = reinterpret_cast<std::uintptr_t>(buffer);
  // Rounds inward, so no page outside the buffer is advised; a 1 MiB buffer holds no whole huge
  // page and gets no advice.
  const std::uintptr_t first = (start + kHugePageBytes - 1) & ~std::uintptr_t{kHugePageBytes - 1};
  const std::uintptr_t last = (start + bytes) & ~std::uintptr_t{kHugePageBytes - 1};
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void* allocate_buffer(std::size_t bytes, std::size_t alignment) {
  if (bytes >= kLargeBufferBytes) return map_huge_pages(bytes);
  return ::operator new(bytes, std::align_val_t{alignment});
}

void release_buffer(void* buffer, std::size_t bytes, std::size_t alignment) noexcept {
  if (bytes >= kLargeBufferBytes) {
    // The mapping was trimmed to this rounded length, so unmapping it leaves nothing behind.
    munmap(buffer, whole_huge_pages(bytes));
  } else {
    ::operator delete(buffer, bytes, std::align_val_t{alignment});
  }
}

}  // namespace ombrel::graph::storage::detail
