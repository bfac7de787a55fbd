#pragma once
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/graph/algorithms/distance_metric.hpp"
#include "ombrel/graph/algorithms/exact_search.hpp"
#include "ombrel/graph/algorithms/min_heap.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph
namespace ombrel::graph::schema {
struct CurrentSelection;
}  // namespace ombrel::graph::schema

namespace ombrel::graph::algorithms {

// What a caller asks of a vector search.
struct VectorSearchOptions {
  std::size_t top_k = 10;
  DistanceMetric metric = DistanceMetric::Cosine;  // used unless metric_from_store
  bool exact = false;                              // true: never the approximate index
  bool metric_from_store = false;                  // true: the stores' stored metric names
};

// The top_k nodes of the selection's current level (or of the whole graph for a selection
// nothing was applied to) most similar to `query` in the embedding stores named `property`,
// best first in the total order of ranks_before. Candidates without a vector are skipped.
// Fails with a text that says what to do: a query of the wrong dimension, stores of several
// stored metrics, an unknown stored metric, or no store for any candidate's type.
[[nodiscard]] std::expected<std::vector<VectorSearchResult>, std::string> vector_search(
    const dir_graph::DirGraph& graph, const schema::CurrentSelection& selection, std::string_view property,
    std::span<const float> query, const VectorSearchOptions& options);

// vector_search of every query over the same selection, property and options: the hits of
// each query, in query order, each equal to what vector_search gives it, or the error of the
// first query that fails. The queries are spread over the data-parallel pool, each scanned on
// one thread, so a long run of them pays no per-query hand-off to the pool.
[[nodiscard]] std::expected<std::vector<std::vector<VectorSearchResult>>, std::string> vector_search_each(
    const dir_graph::DirGraph& graph, const schema::CurrentSelection& selection, std::string_view property,
    std::span<const std::vector<float>> queries, const VectorSearchOptions& options);

// A batch of exact searches of one store, resolved on the graph: running it reads only the
// store, so the graph may change meanwhile as long as the store does not.
class StoreScan {
 public:
  StoreScan(const schema::EmbeddingStore& store, std::vector<SlotCandidate> slots,
            std::span<const std::vector<float>> queries, DistanceMetric metric, std::size_t k);
  // The hits of every query, in query order, on the data-parallel pool.
  std::vector<std::vector<VectorSearchResult>> run() const;

 private:
  const schema::EmbeddingStore* store_;
  std::vector<SlotCandidate> slots_;
  std::span<const std::vector<float>> queries_;
  DistanceMetric metric_;
  std::size_t k_;
};

// The scan that vector_search_each runs for these arguments when they go exactly to one
// store, resolved now; none when the batch takes another road (vector_search_each then serves
// it). Fails as vector_search_each would.
[[nodiscard]] std::expected<std::optional<StoreScan>, std::string> prepare_store_scan(
    const dir_graph::DirGraph& graph, const schema::CurrentSelection& selection, std::string_view property,
    std::span<const std::vector<float>> queries, const VectorSearchOptions& options);

// "vector_search('{column}'): no embedding store '{property}' on node type(s) '{t1}', ...."
// followed by a hint: the text column to pass instead, a near-miss name, the embedded text
// columns of these types, or how to embed one.
std::string missing_store_error(const dir_graph::DirGraph& graph, std::span<const std::string> node_types,
                                std::string_view property);

}  // namespace ombrel::graph::algorithms
