#pragma once
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace ombrel_mcp::tools {

// One value behind its own reader-writer lock: many readers, or one writer. The lock is held
// only while a call runs; a value taken out of `update` is destroyed after the lock is gone.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // A copy of the value, taken under the read lock.
  T get() const {
    std::shared_lock lock(mutex_);
    return value_;
  }
  // Runs `fn(const T&)` under the read lock and gives its result.
  template <class Fn>
  decltype(auto) read(Fn&& fn) const {
    std::shared_lock lock(mutex_);
    return std::forward<Fn>(fn)(std::as_const(value_));
  }
  // Runs `fn(T&)` under the write lock and gives its result.
  template <class Fn>
  decltype(auto) update(Fn&& fn) {
    std::unique_lock lock(mutex_);
    return std::forward<Fn>(fn)(value_);
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
};

}  // namespace ombrel_mcp::tools
