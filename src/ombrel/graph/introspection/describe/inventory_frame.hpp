#pragma once
#include <string>

#include "ombrel/graph/introspection/capabilities.hpp"
#include "ombrel/graph/introspection/describe/describe.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // used by reference only
}  // namespace ombrel::graph::dir_graph

// The sections every full description of a Small, Medium or Large graph opens and ends with.
namespace ombrel::graph::introspection::describe {

// The flags of every node type, each parent type given those of its supporting types.
capabilities::CapabilityMap bubbled_type_capabilities(const dir_graph::DirGraph& graph);

// Appends the root element with the storage's node and edge counts, the instructions, the
// conventions line from `capabilities`, the whole ontology and the user schema version. The
// graph has no read-only or schema-locked switch, so those notes are never written.
void write_inventory_head(std::string& out, const dir_graph::DirGraph& graph,
                          const capabilities::CapabilityMap& capabilities);

// Appends the connection map, the extensions and the exploration hints, the map and the hints
// from one computation of the connection-type statistics.
void write_inventory_tail(std::string& out, const dir_graph::DirGraph& graph, HintStyle style);

}  // namespace ombrel::graph::introspection::describe
