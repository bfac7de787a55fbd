#pragma once
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ombrel/graph/algorithms/distance_metric.hpp"

namespace ombrel::datatypes {
class Value;
}  // namespace ombrel::datatypes
namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::languages::cypher::executor {

// The trailing arguments of vector_score(node, property, query [, metric] [, options]).
struct VectorScoreOptions {
  bool exact = false;
  std::optional<algorithms::DistanceMetric> metric;  // none: the store's stored metric
  friend bool operator==(const VectorScoreOptions&, const VectorScoreOptions&) = default;
};

namespace vector_options {

// The options of the evaluated arguments after the query: nothing; a metric name; an options
// map; a metric name and an options map. A single argument that is neither text nor map
// selects cosine. Fails with the metric's or the options' error, or with the usage text for
// three or more arguments or a first of two that is not a text.
[[nodiscard]] std::expected<VectorScoreOptions, std::string> parse(std::span<const datatypes::Value> trailing);
// The metric named exactly (case-sensitive) by `name`, or the unknown-metric error.
[[nodiscard]] std::expected<algorithms::DistanceMetric, std::string> metric(std::string_view name);
// The "exact" flag of an options map (false when absent); any other key, a value that is not
// a boolean, or a value that is not a map is an error.
[[nodiscard]] std::expected<bool, std::string> exact(const datatypes::Value& options);

}  // namespace vector_options

// "vector_score(): no embedding '{property}' found for node type '{node_type}'", with a hint
// at the "_emb" store when the graph has one for that column.
std::string missing_embedding_error(const dir_graph::DirGraph& graph, std::string_view node_type,
                                    std::string_view property);

}  // namespace ombrel::graph::languages::cypher::executor
