#pragma once
#include <string>

#include "ombrel/graph/introspection/describe/describe.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // used by reference only
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::introspection::describe {

// Core types listed by a capped (Large) inventory.
inline constexpr std::size_t kCappedTypesShown = 50;

// The full description of a Medium or Large graph: the root and its notes, the core types as
// one line of compact descriptors (most nodes first, equal counts by name; only the first
// kCappedTypesShown when `capped`, with a <more> line pointing to the type search), a parent's
// descriptor followed by its number of supporting types, then the connection map, the
// extensions, the exploration hints and a closing usage hint, every hint in `style`. Reads no
// node or edge of its own: node counts come from the type index, property counts from the
// node type metadata.
std::string build_inventory_capped(const dir_graph::DirGraph& graph, bool capped, HintStyle style);

}  // namespace ombrel::graph::introspection::describe
