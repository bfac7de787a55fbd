#include "ombrel/graph/algorithms/exact_search.hpp"

#include <algorithm>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include "ombrel/graph/algorithms/distance_metric.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"

namespace ombrel::graph::algorithms {

std::vector<VectorSearchResult> sequential_search(std::span<const std::uint32_t> candidates,
                                                  const schema::EmbeddingStore& store, std::span<const float> query,
                                                  std::size_t k, const Scorer& scorer) {
  MinHeap heap(k);
  const auto& node_to_slot = store.node_to_slot();
  if (node_to_slot.empty()) return std::move(heap).into_sorted_results();
  const std::span<const std::uint64_t> slot_to_node = store.slot_to_node();
  const std::span<const float> data = store.data();
  const std::span<const float> norms = store.norms();
  const std::size_t dimension = store.dimension();
  // Candidates mostly come in slot order (a store filled in node order, searched over a
  // type's nodes), so the slot after the previous one is tried before the hash map.
  std::size_t next_slot = 0;
  for (const std::uint32_t node : candidates) {
    std::size_t slot = next_slot;
    if (slot >= slot_to_node.size() || slot_to_node[slot] != node) {
      const auto entry = node_to_slot.find(node);
      if (entry == node_to_slot.end()) continue;
      slot = entry->second;
    }
    next_slot = slot + 1;
    const float score = scorer.score(query, data.subspan(slot * dimension, dimension), norms[slot]);
    heap.push_if_better(node, k, score);
  }
  return std::move(heap).into_sorted_results();
}

std::vector<VectorSearchResult> parallel_search(std::span<const std::uint32_t> candidates,
                                                const schema::EmbeddingStore& store, std::span<const float> query,
                                                std::size_t k, const Scorer& scorer) {
  const std::size_t n = candidates.size();
  const auto threads = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  const std::size_t chunk = std::max(n / threads, kMinChunk);
  const std::size_t chunks = (n + chunk - 1) / chunk;
  std::vector<std::vector<VectorSearchResult>> partial(chunks);
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, chunks, 1),
      [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t c = range.begin(); c != range.end(); ++c) {
          partial[c] = sequential_search(candidates.subspan(c * chunk, std::min(chunk, n - c * chunk)), store,
                                         query, k, scorer);
        }
      },
      tbb::simple_partitioner());
  MinHeap heap(k);
  for (const auto& hits : partial) {
    for (const VectorSearchResult& hit : hits) heap.push_if_better(hit.node, k, hit.score);
  }
  return std::move(heap).into_sorted_results();
}

}  // namespace ombrel::graph::algorithms
