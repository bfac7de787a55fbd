#pragma once
#include <cstddef>
#include <vector>

namespace ombrel::graph::storage::detail {

// Buffers of at least this many bytes get memory of their own, 2 MiB-aligned and marked for
// transparent huge pages: reads at scattered rows of a large array then miss the address
// translation cache far less often. Smaller buffers stay on the ordinary heap.
extern const std::size_t kLargeBufferBytes;

// A buffer of `bytes` aligned to `alignment`: a large one from its own huge-page mapping, a
// small one from the ordinary heap. Throws std::bad_alloc when the memory cannot be had.
void* allocate_buffer(std::size_t bytes, std::size_t alignment);
// Returns a buffer from allocate_buffer with the same `bytes` and `alignment`.
void release_buffer(void* buffer, std::size_t bytes, std::size_t alignment) noexcept;

// Marks the whole huge pages inside `bytes` at `buffer`, a buffer of another allocator not yet
// touched past its first page, for transparent huge pages when it is large (at least
// kLargeBufferBytes): its pages are then faulted in 2 MiB at a time. Advice only, and nothing
// for a small buffer.
void advise_huge_pages(void* buffer, std::size_t bytes) noexcept;

// A stateless allocator placing large buffers on huge pages (see allocate_buffer). Any two
// instances are interchangeable.
template <class T>
struct LargePageAllocator {
  using value_type = T;

  LargePageAllocator() = default;
  template <class U>
  LargePageAllocator(const LargePageAllocator<U>&) noexcept {}  // NOLINT: rebinding converts implicitly

  // std::vector keeps n * sizeof(T) within the address space.
  T* allocate(std::size_t n) { return static_cast<T*>(allocate_buffer(n * sizeof(T), alignof(T))); }
  void deallocate(T* buffer, std::size_t n) noexcept { release_buffer(buffer, n * sizeof(T), alignof(T)); }
  friend bool operator==(const LargePageAllocator&, const LargePageAllocator&) { return true; }
};

// A vector whose large buffers sit on huge pages.
template <class T>
using LargePageVector = std::vector<T, LargePageAllocator<T>>;

}  // namespace ombrel::graph::storage::detail
