#pragma once
#include <optional>
#include <string_view>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/storage/interned_key.hpp"

namespace ombrel::graph::storage {
class NodeView;
}  // namespace ombrel::graph::storage
namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::languages::cypher::executor {

// Every read of a node property by name. Applies the type's id and title aliases, then reads
// as resolve_node_property_resolved. Never fails: what the node lacks reads as Null. Safe on
// many threads over one graph.
datatypes::Value resolve_node_property(const storage::NodeView& view, std::string_view name,
                                       const dir_graph::DirGraph& graph);

// The same read of a name on which alias resolution is done (or known not to apply); `key`
// must be the name's interned key. First answer wins: "title" and "id" are the node's own
// fields; then the stored property; then "node_type", "label" and "type" (the type name) and
// "name" (the title); then the names of the type's spatial configuration. A type key the
// interner lacks reads as a type without a name.
datatypes::Value resolve_node_property_resolved(const storage::NodeView& view, std::string_view name,
                                                storage::InternedKey key, const dir_graph::DirGraph& graph);

// The number `view` stores under `property` (Float64, Int64 or UniqueId) as a coordinate;
// nothing for other kinds and absence: text is never parsed.
std::optional<double> stored_coordinate(const storage::NodeView& view, std::string_view property);

}  // namespace ombrel::graph::languages::cypher::executor
