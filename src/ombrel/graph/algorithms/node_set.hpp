#pragma once
#include <cstdint>
#include <vector>

namespace ombrel::graph::algorithms {

// A set of node indices below a node bound, one bit per possible index. The scope a caller
// hands to the graph algorithms; membership costs one bit test.
class NodeSet {
 public:
  // An empty set for the node indices below `node_bound`.
  explicit NodeSet(std::uint32_t node_bound) : words_((static_cast<std::size_t>(node_bound) + 63) / 64, 0) {}

  // Adds `node`, which lies below the bound.
  void insert(std::uint32_t node) { words_[node / 64] |= std::uint64_t{1} << (node % 64); }
  // False for any index at or above the bound.
  bool contains(std::uint32_t node) const {
    return node / 64 < words_.size() && ((words_[node / 64] >> (node % 64)) & 1) != 0;
  }

 private:
  std::vector<std::uint64_t> words_;
};

}  // namespace ombrel::graph::algorithms
