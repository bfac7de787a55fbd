#pragma once
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace common {

// A vector that holds up to N elements in place and moves them all to the heap past that, for
// the many small lists whose one heap block each would cost more than the elements: a list of
// N or fewer elements allocates nothing. Elements are contiguous either way, so begin() and
// end() are pointers. Its moves move the elements of an in-place list one by one, and are
// noexcept when T's moves are.
template <typename T, std::size_t N>
class InlineVector {
  static_assert(N > 0, "an inline vector holds at least one element in place");

 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  InlineVector() noexcept {}
  InlineVector(std::initializer_list<T> values) { append(values.begin(), values.end()); }
  InlineVector(const InlineVector& other) { append(other.begin(), other.end()); }
  InlineVector(InlineVector&& other) noexcept(std::is_nothrow_move_constructible_v<T>) { take(other); }
  InlineVector& operator=(const InlineVector& other) {
    if (this == &other) return *this;
    clear();
    append(other.begin(), other.end());
    return *this;
  }
  InlineVector& operator=(InlineVector&& other) noexcept(std::is_nothrow_move_constructible_v<T>) {
    if (this == &other) return *this;
    release();
    take(other);
    return *this;
  }
  ~InlineVector() { release(); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return capacity_; }
  // Whether the elements are in place (no heap block held).
  bool in_place() const { return capacity_ == N; }

  T* data() { return in_place() ? std::launder(reinterpret_cast<T*>(place_)) : heap_; }
  const T* data() const { return in_place() ? std::launder(reinterpret_cast<const T*>(place_)) : heap_; }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }

  T& operator[](std::size_t i) {
    assert(i < size_);
    return data()[i];
  }
  const T& operator[](std::size_t i) const {
    assert(i < size_);
    return data()[i];
  }
  // The element at `i`; throws std::out_of_range past the end, as std::vector::at does.
  const T& at(std::size_t i) const {
    if (i >= size_) throw std::out_of_range("InlineVector::at");
    return data()[i];
  }
  T& front() { return (*this)[0]; }
  const T& front() const { return (*this)[0]; }
  T& back() { return (*this)[size_ - 1]; }
  const T& back() const { return (*this)[size_ - 1]; }

  // Room for `wanted` elements without another allocation.
  void reserve(std::size_t wanted) {
    if (wanted > capacity_) grow_to(wanted);
  }
  template <typename... Args>
  T& emplace_back(Args&&... args) {
    if (size_ == capacity_) grow_to(2 * capacity_);
    T* slot = std::construct_at(data() + size_, std::forward<Args>(args)...);
    ++size_;
    return *slot;
  }
  void push_back(const T& value) { emplace_back(value); }
  void push_back(T&& value) { emplace_back(std::move(value)); }
  // Copies [first, last) onto the end.
  void append(const T* first, const T* last) {
    reserve(size_ + static_cast<std::size_t>(last - first));
    for (; first != last; ++first) {
      std::construct_at(data() + size_, *first);
      ++size_;
    }
  }
  // Destroys every element; a heap block is kept for the elements to come.
  void clear() {
    std::destroy(begin(), end());
    size_ = 0;
  }

 private:
  // Moves the elements into a heap block of `wanted` elements.
  void grow_to(std::size_t wanted) {
    std::allocator<T> allocator;
    T* block = allocator.allocate(wanted);
    T* old = data();
    std::uninitialized_move(old, old + size_, block);
    std::destroy(old, old + size_);
    if (!in_place()) allocator.deallocate(heap_, capacity_);
    heap_ = block;
    capacity_ = static_cast<std::uint32_t>(wanted);
  }
  // Takes other's elements, leaving it empty and in place; this list holds none before.
  void take(InlineVector& other) {
    if (other.in_place()) {
      std::uninitialized_move(other.begin(), other.end(), std::launder(reinterpret_cast<T*>(place_)));
      size_ = other.size_;
      other.clear();
      return;
    }
    heap_ = other.heap_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.size_ = 0;
    other.capacity_ = N;
  }
  // Destroys the elements and frees a heap block, leaving the list empty and in place.
  void release() {
    clear();
    if (!in_place()) std::allocator<T>().deallocate(heap_, capacity_);
    capacity_ = N;
  }

  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = N;  // N while the elements are in place
  union {
    alignas(T) std::byte place_[N * sizeof(T)];
    T* heap_;  // the heap block, while capacity_ > N
  };
};

}  // namespace common
