#pragma once
#include <atomic>
#include <memory>
#include <mutex>

namespace ombrel::graph::languages::cypher::executor {

// A value made at most once, on first use, then only read. Threads racing for the first use
// wait for the one that makes it. `T` may be incomplete where the cell is only declared.
template <class T>
class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  // The value, made by `make()` (which returns a T) on the first call; later calls ignore
  // `make`. Borrowed for the life of the cell.
  template <class Make>
  const T& get_or_init(Make&& make) const {
    std::call_once(once_, [&] {
      value_ = std::make_shared<const T>(make());
      ready_.store(value_.get(), std::memory_order_release);
    });
    return *value_;
  }
  // The value once made; nullptr before. Never waits.
  const T* get() const { return ready_.load(std::memory_order_acquire); }

 private:
  mutable std::once_flag once_;
  mutable std::shared_ptr<const T> value_;  // set once under once_
  mutable std::atomic<const T*> ready_{nullptr};  // value_, published once it is set
};

}  // namespace ombrel::graph::languages::cypher::executor
