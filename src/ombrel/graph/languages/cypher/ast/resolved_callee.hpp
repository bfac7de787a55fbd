#pragma once
#include <atomic>
#include <cstdint>

namespace ombrel::graph::languages::cypher::ast {

// Which function a call's name resolved to, kept in the call so that the executor looks the
// name up once instead of on every row: the executor's own number for the function, 0 until
// the call is first resolved. Threads sharing a tree may each set it, and set the same number.
// A copy starts unresolved, so that a copy given another name never keeps a stale number.
class ResolvedCallee {
 public:
  ResolvedCallee() = default;
  // noexcept, so that trees keep moving rather than copying when a vector of them grows.
  ResolvedCallee(const ResolvedCallee&) noexcept {}
  ResolvedCallee& operator=(const ResolvedCallee&) noexcept {
    forget();
    return *this;
  }

  // The number remembered; 0 while unresolved.
  std::uint16_t number() const { return number_.load(std::memory_order_relaxed); }
  void remember(std::uint16_t number) const { number_.store(number, std::memory_order_relaxed); }

 private:
  void forget() noexcept { number_.store(0, std::memory_order_relaxed); }

  mutable std::atomic<std::uint16_t> number_{0};
};

}  // namespace ombrel::graph::languages::cypher::ast
