#pragma once
#include <memory>
#include <utility>

namespace common {

// A heap-held value with value semantics, for recursive variants (a tree node holding a child
// of its own type): copying a box deep-copies its value, comparing compares values, and a box
// always holds a value. A moved-from box may only be assigned to or destroyed, as with other
// owning types. `T` may be incomplete where the box is declared.
template <typename T>
class Box {
 public:
  Box() : ptr_(std::make_unique<T>()) {}
  Box(const T& value) : ptr_(std::make_unique<T>(value)) {}              // NOLINT: implicit
  Box(T&& value) : ptr_(std::make_unique<T>(std::move(value))) {}        // NOLINT: implicit
  Box(const Box& other) : ptr_(std::make_unique<T>(*other.ptr_)) {}
  Box(Box&& other) noexcept = default;
  Box& operator=(const Box& other) {
    if (this == &other) return *this;
    if (ptr_) {
      *ptr_ = *other.ptr_;
    } else {
      ptr_ = std::make_unique<T>(*other.ptr_);  // a moved-from box
    }
    return *this;
  }
  Box& operator=(Box&& other) noexcept = default;
  ~Box() = default;

  T& operator*() { return *ptr_; }
  const T& operator*() const { return *ptr_; }
  T* operator->() { return ptr_.get(); }
  const T* operator->() const { return ptr_.get(); }
  T& get() { return *ptr_; }
  const T& get() const { return *ptr_; }

  friend bool operator==(const Box& a, const Box& b) { return *a.ptr_ == *b.ptr_; }

 private:
  std::unique_ptr<T> ptr_;
};

}  // namespace common
