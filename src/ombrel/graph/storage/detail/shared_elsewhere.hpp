#pragma once
#include <atomic>
#include <memory>

namespace ombrel::graph::storage::detail {

// True when another holder shares `handle`'s object, so a writer must copy it first. When it
// answers no, the acquire fence pairs with the release in every former holder's drop: whatever
// they did with the object happens before the caller's write in place.
template <class T>
bool shared_elsewhere(const std::shared_ptr<T>& handle) {
  if (handle.use_count() > 1) return true;
  std::atomic_thread_fence(std::memory_order_acquire);
  return false;
}

}  // namespace ombrel::graph::storage::detail
