#include "ombrel/graph/algorithms/min_heap.hpp"

#include <algorithm>

namespace ombrel::graph::algorithms {

// std's heaps keep at the front an entry that ranks before no other: the worst.
void MinHeap::push(const Cand& cand) {
  entries_.push_back(cand);
  std::push_heap(entries_.begin(), entries_.end(), ranks_before);
}

void MinHeap::replace_worst(const Cand& cand) {
  std::pop_heap(entries_.begin(), entries_.end(), ranks_before);
  entries_.back() = cand;
  std::push_heap(entries_.begin(), entries_.end(), ranks_before);
}

std::vector<VectorSearchResult> MinHeap::into_sorted_results() && {
  std::sort(entries_.begin(), entries_.end(), ranks_before);
  std::vector<VectorSearchResult> results;
  results.reserve(entries_.size());
  for (const Cand& cand : entries_) results.push_back({cand.id, cand.score});
  return results;
}

}  // namespace ombrel::graph::algorithms
