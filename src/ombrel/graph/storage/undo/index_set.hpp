#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ombrel::graph::storage::undo {

// A set of slot indices, one bit per index up to the largest held. The indices a statement
// touches are slots of its storage, so the set stays below an eighth of a byte per slot, and
// a statement that touches millions of them costs a bit test each rather than a hash insert.
class IndexSet {
 public:
  // Adds `index`; whether it was not held before.
  bool insert(std::uint32_t index) {
    const std::size_t word = index / 64;
    if (word >= words_.size()) words_.resize(std::max(word + 1, 2 * words_.size()), 0);
    const std::uint64_t bit = std::uint64_t{1} << (index % 64);
    const bool added = (words_[word] & bit) == 0;
    words_[word] |= bit;
    return added;
  }
  bool contains(std::uint32_t index) const {
    return index / 64 < words_.size() && ((words_[index / 64] >> (index % 64)) & 1) != 0;
  }

 private:
  std::vector<std::uint64_t> words_;
};

}  // namespace ombrel::graph::storage::undo
