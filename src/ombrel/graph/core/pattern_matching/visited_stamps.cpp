/*
 * Starts a search cheaply by raising a stamp instead of clearing the array, and moves from the
 * hash set to the array when a search is unlimited or its set reaches 128 nodes.
 */
#include "ombrel/graph/core/pattern_matching/visited_stamps.hpp"

#include <algorithm>

namespace ombrel::graph::core::pattern_matching {

void VisitedStamps::begin(std::uint32_t bound, bool limited) {
  bound_ = bound;
  set_.clear();
  if (!stamps_.empty()) {
    if (stamps_.size() < bound_) stamps_.resize(bound_, 0);
    // After 255 the byte would wrap, and old marks could match a new stamp, so the array is zeroed
    // first.
    if (stamp_ == 255) {
      std::fill(stamps_.begin(), stamps_.end(), 0);
      stamp_ = 1;
    } else {
      ++stamp_;
    }
  } else if (!limited) {
    promote();
  }
}

bool VisitedStamps::visit_slow(std::uint32_t n) {
  if (stamps_.empty()) {
    if (!set_.insert(n).second) return false;
    if (set_.size() >= kPromoteAt) promote();
    return true;
  }
  stamps_.resize(std::size_t{n} + 1, 0);
  stamps_[n] = stamp_;
  return true;
}

void VisitedStamps::promote() {
  stamps_.assign(std::max<std::size_t>(bound_, set_.size()), 0);
  stamp_ = 1;
  for (const std::uint32_t n : set_) {
    if (n < stamps_.size()) stamps_[n] = stamp_;
  }
  set_.clear();
}

}  // namespace ombrel::graph::core::pattern_matching
