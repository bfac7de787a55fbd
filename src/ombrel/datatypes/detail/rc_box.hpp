#pragma once
#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

namespace ombrel::datatypes::detail {

// Reference count at the head of every shared, immutable payload block.
struct RcHeader {
  std::atomic<std::size_t> refs{1};
};

// One heap block: the count followed by the payload it guards.
template <class T>
struct RcBox : RcHeader {
  explicit RcBox(T v) : value(std::move(v)) {}
  T value;
};

template <class T>
RcBox<T>* rc_new(T value) {
  return std::make_unique<RcBox<T>>(std::move(value)).release();
}

inline void rc_retain(RcHeader* block) { block->refs.fetch_add(1, std::memory_order_relaxed); }

// Drops one reference; true when it was the last one and the caller must free the block.
inline bool rc_release_last(RcHeader* block) {
  if (block->refs.fetch_sub(1, std::memory_order_release) != 1) return false;
  std::atomic_thread_fence(std::memory_order_acquire);
  return true;
}

template <class T>
void rc_free(RcHeader* block) {
  std::unique_ptr<RcBox<T>> owned(static_cast<RcBox<T>*>(block));
}

// Claims sole ownership: turns a count of exactly one into zero. The acquire pairs with the
// release of every other holder's drop, so their reads of the payload happen before ours.
inline bool rc_claim_sole(RcHeader* block) {
  std::size_t expected = 1;
  return block->refs.compare_exchange_strong(expected, 0, std::memory_order_acquire,
                                             std::memory_order_relaxed);
}

}  // namespace ombrel::datatypes::detail
