#pragma once
#include <cstddef>
#include <optional>
#include <string>

#include "ombrel/graph/introspection/describe/describe.hpp"
#include "ombrel/graph/introspection/describe/type_detail.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // used by reference only
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::introspection::describe {

// Every node type's outgoing and incoming connections, counted exactly from one pass over all
// live edges in a query scope of its own; an edge with an end that is no live node, or a key
// the interner cannot name, is not counted. Both lists of each type by connection type, then
// peer type, in byte order. Types named only by supporting nodes are included.
NeighborSchemas count_all_neighbor_schemas(const dir_graph::DirGraph& graph);

// The full description of a Small graph: the root and its notes, every core type's detail by
// name in byte order inside one <types> element (texts cut to `value_len_limit`), then the
// connection map, the extensions and the exploration hints, every usage hint in `style`.
std::string build_inventory_with_detail(const dir_graph::DirGraph& graph, std::optional<std::size_t> value_len_limit,
                                        HintStyle style);

}  // namespace ombrel::graph::introspection::describe
