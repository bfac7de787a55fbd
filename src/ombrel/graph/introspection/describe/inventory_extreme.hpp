#pragma once
#include <string>

#include "ombrel/graph/introspection/describe/describe.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // used by reference only
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::introspection::describe {

// The whole full description of a graph with too many node types to list: the node types by
// size bucket and the 20 largest, a connection summary whose counts come only from the
// edge-type count cache, the fixed extensions and a guide to searching types by name. Its size
// does not grow with the graph. The graph has no read-only or schema-locked switch, so those
// notes are never written.
std::string build_extreme_inventory(const dir_graph::DirGraph& graph, HintStyle style);

}  // namespace ombrel::graph::introspection::describe
