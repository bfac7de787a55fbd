#pragma once
#include <atomic>
#include <cstdint>

namespace ombrel::graph::languages::cypher::ast {

// Where a property access last found its name among the sorted entries of a map, kept in the
// access so that rows whose maps share one shape (the rows of one CSV file, the maps of one
// list) compare the name at that position instead of searching for it. Only a hint: a reader
// checks the entry's name before using it, so a stale or foreign position costs one compare
// and never a wrong value. Threads sharing a tree may each set it. A copy starts without a
// position.
class PositionHint {
 public:
  PositionHint() = default;
  // noexcept, so that trees keep moving rather than copying when a vector of them grows.
  PositionHint(const PositionHint&) noexcept {}
  PositionHint& operator=(const PositionHint&) noexcept {
    position_.store(0, std::memory_order_relaxed);
    return *this;
  }

  // The position remembered; 0 until one is.
  std::uint32_t position() const { return position_.load(std::memory_order_relaxed); }
  void remember(std::uint32_t position) const { position_.store(position, std::memory_order_relaxed); }

 private:
  mutable std::atomic<std::uint32_t> position_{0};
};

}  // namespace ombrel::graph::languages::cypher::ast
