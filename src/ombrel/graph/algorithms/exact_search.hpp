#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ombrel/graph/algorithms/min_heap.hpp"

namespace ombrel::graph::schema {
class EmbeddingStore;
}  // namespace ombrel::graph::schema

namespace ombrel::graph::algorithms {

class Scorer;
enum class DistanceMetric : std::uint8_t;

// Up to this many candidates are scanned on the calling thread; more go to the pool.
inline constexpr std::size_t kSequentialScanLimit = 10'000;
// The smallest run of candidates one pool task scans.
inline constexpr std::size_t kMinChunk = 1024;

// The best `k` of `candidates` (node indices) that have a vector in `store`, scored by
// `scorer` against `query`, best first; candidates without a vector are skipped.
std::vector<VectorSearchResult> sequential_search(std::span<const std::uint32_t> candidates,
                                                  const schema::EmbeddingStore& store, std::span<const float> query,
                                                  std::size_t k, const Scorer& scorer);

// sequential_search over consecutive chunks of the candidates on the data-parallel pool (one
// chunk per pool thread, at least kMinChunk candidates each), merged on the calling thread.
// The result equals sequential_search's whatever the thread count.
std::vector<VectorSearchResult> parallel_search(std::span<const std::uint32_t> candidates,
                                                const schema::EmbeddingStore& store, std::span<const float> query,
                                                std::size_t k, const Scorer& scorer);

// A candidate that has a vector in the store, with the vector's slot.
struct SlotCandidate {
  std::uint32_t node = 0;
  std::uint32_t slot = 0;
};

// The candidates that have a vector in `store`, in candidate order, each with its slot.
std::vector<SlotCandidate> slot_candidates(std::span<const std::uint32_t> candidates,
                                           const schema::EmbeddingStore& store);

// For each query (each of the store's dimension), the best `k` of `candidates` scored by
// `metric`, best first: what sequential_search gives that query over the same candidates.
// The queries are scored together against one block of vectors at a time, a block small
// enough to stay in the core's cache while every query reads it.
std::vector<std::vector<VectorSearchResult>> tiled_search(std::span<const SlotCandidate> candidates,
                                                          const schema::EmbeddingStore& store,
                                                          std::span<const std::vector<float>> queries,
                                                          DistanceMetric metric, std::size_t k);

}  // namespace ombrel::graph::algorithms
