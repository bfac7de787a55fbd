/*
 * Finds the best k vectors by scoring every candidate, with no index structure. Candidates are
 * node indices, which SlotFinder turns into slots that address both the vector data and the norms.
 * The sequential scan is the base; the parallel one runs it on chunks and merges the partial
 * winners. The tiled search serves many queries at once from candidates whose slots
 * slot_candidates has already resolved.
 */
#include "ombrel/graph/algorithms/exact_search.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include "ombrel/graph/algorithms/distance_metric.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"

namespace ombrel::graph::algorithms {

namespace {

// The vector bytes of one block of a tiled search.
constexpr std::size_t kTileBytes = 32 * 1024;

// Maps candidates to their slots. Candidates mostly come in slot order (a store filled in
// node order, searched over a type's nodes), so the slot after the previous one is tried
// before the hash map.
class SlotFinder {
 public:
  // Keeps references into the store, which must not change while the finder is in use. Calls
  // advance next_slot_, so each scan makes its own finder and pool tasks share none.
  explicit SlotFinder(const schema::EmbeddingStore& store)
      : node_to_slot_(store.node_to_slot()), slot_to_node_(store.slot_to_node()) {}
  std::optional<std::size_t> operator()(std::uint32_t node) {
    std::size_t slot = next_slot_;
    // With nodes 10, 11, 12 in slots 0 to 2, candidates 10 and 12 go as follows: 10 matches slot 0
    // at once, slot 1 holds 11 and not 12, so the map is asked and gives slot 2. A node without a
    // vector leaves next_slot_ where it was.
    if (slot >= slot_to_node_.size() || slot_to_node_[slot] != node) {
      const auto entry = node_to_slot_.find(node);
      if (entry == node_to_slot_.end()) return std::nullopt;
      slot = entry->second;
    }
    next_slot_ = slot + 1;
    return slot;
  }

 private:
  const std::unordered_map<std::uint64_t, std::uint32_t>& node_to_slot_;
  std::span<const std::uint64_t> slot_to_node_;
  std::size_t next_slot_ = 0;
};

}  // namespace

std::vector<VectorSearchResult> sequential_search(std::span<const std::uint32_t> candidates,
                                                  const schema::EmbeddingStore& store, std::span<const float> query,
                                                  std::size_t k, const Scorer& scorer) {
  MinHeap heap(k);
  if (store.node_to_slot().empty()) return std::move(heap).into_sorted_results();
  const std::span<const float> data = store.data();
  const std::span<const float> norms = store.norms();
  const std::size_t dimension = store.dimension();
  SlotFinder slot_of(store);
  for (const std::uint32_t node : candidates) {
    const auto slot = slot_of(node);
    if (!slot) continue;
    // Vectors lie end to end: with dimension 4, slot 3 covers floats 12 to 15.
    const float score = scorer.score(query, data.subspan(*slot * dimension, dimension), norms[*slot]);
    heap.push_if_better(node, k, score);
  }
  return std::move(heap).into_sorted_results();
}

std::vector<VectorSearchResult> parallel_search(std::span<const std::uint32_t> candidates,
                                                const schema::EmbeddingStore& store, std::span<const float> query,
                                                std::size_t k, const Scorer& scorer) {
  const std::size_t n = candidates.size();
  const auto threads = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  // The minimum keeps tasks worth their overhead. With 3,000 candidates and 8 threads, 375 is
  // raised to 1,024, giving chunks of 1,024, 1,024 and 952. No candidates give no chunks and an
  // empty result.
  const std::size_t chunk = std::max(n / threads, kMinChunk);
  const std::size_t chunks = (n + chunk - 1) / chunk;
  std::vector<std::vector<VectorSearchResult>> partial(chunks);
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, chunks, 1),
      [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t c = range.begin(); c != range.end(); ++c) {
          // Each task writes only its own entry of partial, so no lock is needed.
          partial[c] = sequential_search(candidates.subspan(c * chunk, std::min(chunk, n - c * chunk)), store,
                                         query, k, scorer);
        }
      },
      tbb::simple_partitioner());
  // A candidate among the best k overall is also among the best k of its chunk, so merging the
  // partial lists loses no winner. Chunk order keeps the merge independent of which task finished
  // first.
  MinHeap heap(k);
  for (const auto& hits : partial) {
    for (const VectorSearchResult& hit : hits) heap.push_if_better(hit.node, k, hit.score);
  }
  return std::move(heap).into_sorted_results();
}

std::vector<SlotCandidate> slot_candidates(std::span<const std::uint32_t> candidates,
                                           const schema::EmbeddingStore& store) {
  std::vector<SlotCandidate> out;
  if (store.node_to_slot().empty()) return out;
  SlotFinder slot_of(store);
  for (const std::uint32_t node : candidates) {
    if (const auto slot = slot_of(node)) out.push_back({node, static_cast<std::uint32_t>(*slot)});
  }
  return out;
}

std::vector<std::vector<VectorSearchResult>> tiled_search(std::span<const SlotCandidate> candidates,
                                                          const schema::EmbeddingStore& store,
                                                          std::span<const std::vector<float>> queries,
                                                          DistanceMetric metric, std::size_t k) {
  std::vector<Scorer> scorers;
  std::vector<MinHeap> heaps;
  for (const auto& query : queries) {
    scorers.emplace_back(metric, query);
    heaps.emplace_back(k);
  }
  const std::span<const float> data = store.data();
  const std::span<const float> norms = store.norms();
  const std::size_t dimension = store.dimension();
  // At dimension 128 a vector takes 512 bytes and a block holds 64; at dimension 1,024 the
  // quotient is 8 and the floor of 16 applies. The inner maximum avoids a division by zero.
  const std::size_t block = std::max<std::size_t>(16, kTileBytes / (std::max<std::size_t>(dimension, 1) * sizeof(float)));
  for (std::size_t begin = 0; begin < candidates.size(); begin += block) {
    const std::span<const SlotCandidate> run = candidates.subspan(begin, std::min(block, candidates.size() - begin));
    // Every query finishes the block before the next one starts, yet each heap still receives the
    // candidates in their given order.
    for (std::size_t q = 0; q < queries.size(); ++q) {
      for (const auto& [node, slot] : run) {
        heaps[q].push_if_better(node, k, scorers[q].score(queries[q], data.subspan(slot * dimension, dimension), norms[slot]));
      }
    }
  }
  std::vector<std::vector<VectorSearchResult>> results;
  for (auto& heap : heaps) results.push_back(std::move(heap).into_sorted_results());
  return results;
}

}  // namespace ombrel::graph::algorithms
