#pragma once
#include <string>

#include "ombrel/graph/introspection/capabilities.hpp"
#include "ombrel/graph/introspection/describe/describe.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // used by reference only
}  // namespace ombrel::graph::dir_graph

// The fixed-vocabulary sections of a full description: which special properties node types
// carry, and which query features beyond plain Cypher the graph offers.
namespace ombrel::graph::introspection::describe {

// Appends the <conventions> line: the standard fields every node has, then, when some type of
// `capabilities` has one, the words location, geometry, timeseries and embeddings in that order.
void write_conventions(std::string& out, const capabilities::CapabilityMap& capabilities);

// Appends the <extensions> element: one hint line per query-feature family, the timeseries,
// spatial, lexical, hybrid, semantic and connections lines only when the graph has what they
// need, every usage hint in `style`.
void write_extensions(std::string& out, const dir_graph::DirGraph& graph, HintStyle style);

// Appends the fixed <extensions> element of a graph too large to inspect per type: the
// algorithms, rules, Cypher, method-chaining, bug-report and indexing lines, in `style`.
void write_extreme_extensions(std::string& out, HintStyle style);

}  // namespace ombrel::graph::introspection::describe
