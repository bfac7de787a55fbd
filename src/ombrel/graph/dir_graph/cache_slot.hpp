#pragma once
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

namespace ombrel::graph::dir_graph {

// A statistics cache owned by one graph object: a reader-writer lock over an optional value.
// A copy starts unbuilt with a lock of its own; a move keeps the value. The lock makes the
// cache writable through a shared reference to its graph.
template <class T>
class CacheSlot {
 public:
  CacheSlot() = default;
  CacheSlot(const CacheSlot&) {}
  CacheSlot& operator=(const CacheSlot&) {
    reset();
    return *this;
  }
  CacheSlot(CacheSlot&& other) noexcept : value_(other.take()) {}
  CacheSlot& operator=(CacheSlot&& other) noexcept {
    set_value(other.take());
    return *this;
  }

  // A copy of the cached value; none when not built.
  std::optional<T> get() const {
    std::shared_lock lock(mutex_);
    return value_;
  }
  bool is_built() const {
    std::shared_lock lock(mutex_);
    return value_.has_value();
  }
  void set(T value) const { set_value(std::move(value)); }
  void reset() const { set_value(std::nullopt); }

 private:
  void set_value(std::optional<T> value) const {
    std::unique_lock lock(mutex_);
    value_ = std::move(value);
  }
  std::optional<T> take() {
    std::unique_lock lock(mutex_);
    return std::exchange(value_, std::nullopt);
  }

  // guarded by mutex_
  mutable std::shared_mutex mutex_;
  mutable std::optional<T> value_;
};

}  // namespace ombrel::graph::dir_graph
