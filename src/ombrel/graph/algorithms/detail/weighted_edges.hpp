#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ombrel/graph/algorithms/graph_algorithms.hpp"

namespace ombrel::graph::dir_graph {
struct EdgeData;
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::algorithms::detail {

// The key of the weight property name, or none.
std::optional<storage::InternedKey> weight_key_of(const std::optional<std::string>& weight_property);

// The weight `record` carries under `weight_key` (edge_weight's rule): 1.0 without a key or
// without a numeric property of that key.
double record_weight(const dir_graph::EdgeData& record, std::optional<storage::InternedKey> weight_key);

// Calls `visit(source, target, weight)` for every live edge of an allowed type, in edge order,
// with its record_weight. Edge records are read only when a weight key is given.
void walk_weighted_edges(const dir_graph::DirGraph& graph, std::optional<storage::InternedKey> weight_key,
                         const ConnectionKeys& connection_types,
                         const std::function<void(std::uint32_t, std::uint32_t, double)>& visit);

}  // namespace ombrel::graph::algorithms::detail
