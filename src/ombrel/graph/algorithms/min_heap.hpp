#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ombrel::graph::algorithms {

// One hit of a vector search: a node and its score (higher is more similar).
struct VectorSearchResult {
  std::uint32_t node = 0;
  float score = 0;
  friend bool operator==(const VectorSearchResult&, const VectorSearchResult&) = default;
};

// A scored candidate: a score and an id (a node index or an index slot).
struct Cand {
  float score = 0;
  std::uint32_t id = 0;
};

// The total order of hits: the higher score first, NaN after every number, then the lower id.
// It keeps results independent of candidate order and of how a scan was cut into chunks.
inline bool ranks_before(const Cand& a, const Cand& b) {
  const bool a_nan = std::isnan(a.score);
  const bool b_nan = std::isnan(b.score);
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && a.score != b.score) return a.score > b.score;
  return a.id < b.id;
}

// The best k candidates seen so far in a binary heap whose root is the worst of them.
class MinHeap {
 public:
  // Room for `k` + 1 entries.
  explicit MinHeap(std::size_t k) { entries_.reserve(k + 1); }

  // Keeps (score, node) when fewer than k entries are held or when it ranks before the worst;
  // true when kept.
  bool push_if_better(std::uint32_t node, std::size_t k, float score) {
    const Cand cand{score, node};
    if (entries_.size() < k) {
      push(cand);
    } else if (k != 0 && ranks_before(cand, entries_.front())) {
      replace_worst(cand);
    } else {
      return false;
    }
    return true;
  }
  // The worst kept score once k entries are held; none before.
  std::optional<float> worst_score(std::size_t k) const {
    if (k == 0 || entries_.size() < k) return std::nullopt;
    return entries_.front().score;
  }
  // The entries, best first.
  std::vector<VectorSearchResult> into_sorted_results() &&;

 private:
  void push(const Cand& cand);
  void replace_worst(const Cand& cand);

  std::vector<Cand> entries_;
};

}  // namespace ombrel::graph::algorithms
