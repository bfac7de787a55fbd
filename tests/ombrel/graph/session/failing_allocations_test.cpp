// The counted heap itself: it replaces the global allocation functions of the whole test binary.
#include "failing_allocations.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>

namespace ombrel::graph::session::testing {
namespace {
// The counter is per thread, so arming it on one thread leaves the allocations of the others
// untouched. Zero is an armed state, meaning that the very next allocation fails, which is why the
// resting value has to be negative.
thread_local std::int64_t counted_left = -1;  // below zero: not armed
}  // namespace

std::int64_t& detail::allocations_left() { return counted_left; }

// Replaces whatever count was left on this thread. A count of 0 fails the next allocation; a count
// of 1 lets one through and fails the second.
void fail_allocation_after(std::int64_t count) { counted_left = count; }

// The failing allocation itself takes the counter from 0 to -1, so a negative value here means
// that it was reached. A thread that was never armed also reads as negative, so the answer means
// something only after fail_allocation_after on the same thread.
bool disarm_failing_allocation() {
  const bool failed = counted_left < 0;
  counted_left = -1;
  return failed;
}

}  // namespace ombrel::graph::session::testing

namespace {

void count_one() {
  std::int64_t& left = ombrel::graph::session::testing::detail::allocations_left();
  // The test reads the old value and the decrement happens before the throw. Armed with 1, the
  // first call sees 1 and passes, the second sees 0, leaves -1 and throws, and the third sees -1
  // and is served without counting.
  if (left >= 0 && left-- == 0) throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t bytes) {
  count_one();
  // malloc(0) may return null, which would look like exhausted memory, so an empty request asks
  // for one byte.
  if (void* block = std::malloc(bytes == 0 ? 1 : bytes)) return block;
  throw std::bad_alloc();
}
void* operator new(std::size_t bytes, std::align_val_t alignment) {
  count_one();
  const auto align = static_cast<std::size_t>(alignment);
  // Rounds up to a multiple of the alignment, as C11 asks of aligned_alloc: 65 bytes at alignment
  // 64 become 128. Zero bytes stay zero here and are raised to one full alignment unit below.
  const std::size_t rounded = (bytes + align - 1) / align * align;
  if (void* block = std::aligned_alloc(align, rounded == 0 ? align : rounded)) return block;
  throw std::bad_alloc();
}
// Every other form goes through the counted ones too, so that no block a sanitizer's own
// allocator made is ever given to free().
void* operator new[](std::size_t bytes) { return ::operator new(bytes); }
void* operator new[](std::size_t bytes, std::align_val_t alignment) { return ::operator new(bytes, alignment); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  // The armed failure must come out as null: an exception leaving a noexcept function would end
  // the program.
  try {
    return ::operator new(bytes);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t bytes, const std::nothrow_t& tag) noexcept { return ::operator new(bytes, tag); }
void* operator new(std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(bytes, alignment);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t bytes, std::align_val_t alignment, const std::nothrow_t& tag) noexcept {
  return ::operator new(bytes, alignment, tag);
}
// Blocks from malloc and from aligned_alloc are both released with free, so the delete forms share
// one body. None of them touches the counter: giving memory back does not earn another allocation.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }

namespace ombrel::graph::session::testing {
namespace {

TEST(FailingAllocations, FailsExactlyTheArmedAllocationOnItsOwnThreadOnly) {
  std::atomic<bool> go{false};
  bool other_thread_served = false;
  // Started before the counter is armed, because building a thread may itself allocate on this
  // one. It waits for the flag so that its own allocation happens while this thread is armed.
  std::thread other([&] {
    while (!go.load()) std::this_thread::yield();
    other_thread_served = std::make_unique<int>(3) != nullptr;
  });
  fail_allocation_after(1);
  // Uses up the one allowed allocation, leaving the counter at 0 while the other thread allocates.
  const auto first = std::make_unique<int>(1);
  go = true;
  other.join();
  EXPECT_TRUE(other_thread_served);
  EXPECT_THROW((void)std::make_unique<int>(2), std::bad_alloc);
  EXPECT_TRUE(disarm_failing_allocation());
  EXPECT_NE(std::make_unique<int>(4), nullptr) << "only one allocation fails";
}

TEST(FailingAllocations, AlignedAllocationsAreCountedToo) {
  // An alignment of 64 is above the default of operator new on common platforms, so make_unique
  // goes through the align_val_t overload.
  struct alignas(64) Wide {
    char bytes[64];
  };
  fail_allocation_after(0);
  EXPECT_THROW((void)std::make_unique<Wide>(), std::bad_alloc);
  EXPECT_TRUE(disarm_failing_allocation());
  EXPECT_EQ(allocations_of([] { (void)std::make_unique<Wide>(); }), 1);
}

}  // namespace
}  // namespace ombrel::graph::session::testing
