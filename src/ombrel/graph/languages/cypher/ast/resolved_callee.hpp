#pragma once
#include <atomic>
#include <cstdint>

namespace ombrel::graph::languages::cypher::ast {

// Which function a call's name resolved to, kept in the call so that the executor looks the
// name up once instead of on every row: the executor's own number for the function, 0 until
// the call is first resolved. Threads sharing a tree may each set it, and set the same number.
// Beside it, the serial of the prepared call state whose keys the call's arguments were last
// found to have, so that later rows compare one number instead of the arguments; serials are
// unique in the process, and 0 is none. Beside them, whether the call is or holds an aggregate,
// once a row has asked. A copy starts unresolved, unmatched and unasked, so that a copy given
// another name or other arguments never keeps a stale answer.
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
  // The serial of the prepared state the arguments were last matched to; 0 while none.
  std::uint64_t matched_serial() const { return matched_serial_.load(std::memory_order_relaxed); }
  void remember_match(std::uint64_t serial) const { matched_serial_.store(serial, std::memory_order_relaxed); }
  // Whether the call is or holds an aggregate: kUnasked until remembered.
  enum class Aggregates : std::uint8_t { kUnasked, kNone, kSome };
  Aggregates aggregates() const { return aggregates_.load(std::memory_order_relaxed); }
  void remember_aggregates(Aggregates answer) const { aggregates_.store(answer, std::memory_order_relaxed); }

 private:
  void forget() noexcept {
    number_.store(0, std::memory_order_relaxed);
    matched_serial_.store(0, std::memory_order_relaxed);
    aggregates_.store(Aggregates::kUnasked, std::memory_order_relaxed);
  }

  mutable std::atomic<std::uint16_t> number_{0};
  mutable std::atomic<std::uint64_t> matched_serial_{0};
  mutable std::atomic<Aggregates> aggregates_{Aggregates::kUnasked};
};

}  // namespace ombrel::graph::languages::cypher::ast
