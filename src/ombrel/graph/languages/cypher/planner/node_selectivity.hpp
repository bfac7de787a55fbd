#pragma once
#include <cstdint>
#include <limits>

#include "ombrel/graph/core/pattern_matching/pattern.hpp"
#include "ombrel/graph/languages/cypher/planner/simplification.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // used by reference only
}  // namespace ombrel::graph::dir_graph

// Cheap bounds on how many graph nodes a node pattern can match, from the graph's cached
// statistics and indexes. Estimates are saturating counts; kUnbounded stands for "no bound",
// so every constrained pattern sorts before an unconstrained one.
namespace ombrel::graph::languages::cypher::planner {

using Estimate = std::uint64_t;
inline constexpr Estimate kUnbounded = std::numeric_limits<Estimate>::max();

Estimate saturating_add(Estimate a, Estimate b);
Estimate saturating_mul(Estimate a, Estimate b);

// The estimated number of nodes `node` can match in `graph`: label and secondary-label counts,
// id and index answers, then distinct-value statistics; 0 for an empty IN list. Reads
// distinct-value counts through the graph's cache, which fills on first use.
Estimate estimate_node_selectivity(const core::pattern_matching::NodePattern& node,
                                   const dir_graph::DirGraph& graph);

// 1 for a node whose variable is in `bound`, else estimate_node_selectivity.
Estimate estimate_node_selectivity_in_context(const core::pattern_matching::NodePattern& node,
                                              const dir_graph::DirGraph& graph, const NameSet& bound);

}  // namespace ombrel::graph::languages::cypher::planner
