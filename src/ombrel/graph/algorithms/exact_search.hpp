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

}  // namespace ombrel::graph::algorithms
