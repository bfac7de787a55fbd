#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace ombrel::graph::storage::undo {

// A set of slot indices: one bit per index below 2^26 (at most 8 MiB, grown to the largest held),
// a hash set for any above. A statement that touches millions of slots then pays a bit test for
// each rather than a hash insert, and an index far past the storage's slots costs no more room
// than one entry.
class IndexSet {
 public:
  static constexpr std::uint32_t kDenseBound = 1u << 26;

  // Adds `index`; whether it was not held before.
  bool insert(std::uint32_t index) {
    if (index >= kDenseBound) return sparse_.insert(index).second;
    const std::size_t word = index / 64;
    if (word >= words_.size()) words_.resize(std::min<std::size_t>(std::max(word + 1, 2 * words_.size()), kDenseBound / 64));
    const std::uint64_t bit = std::uint64_t{1} << (index % 64);
    const bool added = (words_[word] & bit) == 0;
    words_[word] |= bit;
    return added;
  }
  bool contains(std::uint32_t index) const {
    if (index >= kDenseBound) return sparse_.contains(index);
    return index / 64 < words_.size() && ((words_[index / 64] >> (index % 64)) & 1) != 0;
  }

 private:
  std::vector<std::uint64_t> words_;
  std::unordered_set<std::uint32_t> sparse_;
};

}  // namespace ombrel::graph::storage::undo
