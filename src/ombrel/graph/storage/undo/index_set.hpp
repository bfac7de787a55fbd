#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace ombrel::graph::storage::undo {

// A set of slot indices: one bit per index below 2^26, kept for the words from the lowest index
// held to the highest (at most 8 MiB) and grown by doubling at the end an index falls past; a
// hash set for any above. A statement that touches millions of slots then pays a bit test for
// each rather than a hash insert, one that touches a few slots high up pays for a few words
// rather than for every word below them, and an index far past the storage's slots costs no
// more room than one entry.
class IndexSet {
 public:
  static constexpr std::uint32_t kDenseBound = 1u << 26;

  // Adds `index`; whether it was not held before.
  bool insert(std::uint32_t index) {
    if (index >= kDenseBound) return sparse_.insert(index).second;
    const std::size_t word = index / 64;
    cover(word);
    std::uint64_t& bits = words_[word - first_word_];
    const std::uint64_t bit = std::uint64_t{1} << (index % 64);
    const bool added = (bits & bit) == 0;
    bits |= bit;
    return added;
  }
  bool contains(std::uint32_t index) const {
    if (index >= kDenseBound) return sparse_.contains(index);
    const std::size_t word = index / 64;
    return word >= first_word_ && word - first_word_ < words_.size() &&
           ((words_[word - first_word_] >> (index % 64)) & 1) != 0;
  }

 private:
  static constexpr std::size_t kDenseWords = kDenseBound / 64;

  // Grows the words held so that they include `word`.
  void cover(std::size_t word) {
    if (words_.empty()) {
      first_word_ = word;
      words_.assign(1, 0);
    } else if (word < first_word_) {
      const std::size_t end = first_word_ + words_.size();
      const std::size_t doubled_first = end > 2 * words_.size() ? end - 2 * words_.size() : 0;
      const std::size_t first = std::min(word, doubled_first);
      words_.insert(words_.begin(), first_word_ - first, 0);
      first_word_ = first;
    } else if (word - first_word_ >= words_.size()) {
      words_.resize(std::min(std::max(word + 1, first_word_ + 2 * words_.size()), kDenseWords) - first_word_);
    }
  }

  std::vector<std::uint64_t> words_;  // the bits of indices 64 * first_word_ onwards
  std::size_t first_word_ = 0;
  std::unordered_set<std::uint32_t> sparse_;
};

}  // namespace ombrel::graph::storage::undo
