#pragma once
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace ombrel::graph::core::pattern_matching {

// The visited nodes of one distinct-endpoint search, kept across the searches of a pass so its
// memory is reused: a hash set while a search may stay small, then one byte per node slot that
// holds the current search's stamp. Not thread-safe: one per pass, or per worker.
class VisitedStamps {
 public:
  // Starts a search over node indices below `bound`: nothing is visited. An unlimited search,
  // which will likely touch many nodes, takes the byte array at once.
  void begin(std::uint32_t bound, bool limited);
  // Marks node n; false when the current search had already visited it.
  bool visit(std::uint32_t n) {
    if (n < stamps_.size()) {  // the array covers the bound, so this is the common case
      if (stamps_[n] == stamp_) return false;
      stamps_[n] = stamp_;
      return true;
    }
    return visit_slow(n);
  }
  // Moves the visited nodes from the set into a zeroed byte array of at least `bound` bytes.
  void promote();
  bool promoted() const { return !stamps_.empty(); }

 private:
  static constexpr std::size_t kPromoteAt = 128;

  // visit while the set holds the memory, or for an index past the array (a damaged edge).
  bool visit_slow(std::uint32_t n);

  std::vector<std::uint8_t> stamps_;  // a node is visited when its byte equals stamp_
  std::unordered_set<std::uint32_t> set_;  // the visited nodes while stamps_ is empty
  std::uint32_t bound_ = 0;
  std::uint8_t stamp_ = 0;
};

}  // namespace ombrel::graph::core::pattern_matching
