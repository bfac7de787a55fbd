#pragma once
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/graph/algorithms/distance_metric.hpp"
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

// "vector_search('{column}'): no embedding store '{property}' on node type(s) '{t1}', ...."
// followed by a hint: the text column to pass instead, a near-miss name, the embedded text
// columns of these types, or how to embed one.
std::string missing_store_error(const dir_graph::DirGraph& graph, std::span<const std::string> node_types,
                                std::string_view property);

}  // namespace ombrel::graph::algorithms
