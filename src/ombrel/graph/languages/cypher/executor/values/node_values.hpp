#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/datatypes/value.hpp"

namespace ombrel::graph::storage {
class NodeView;
}  // namespace ombrel::graph::storage
namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph

// Nodes and relationships of a graph as self-contained values, and a node's property names,
// as query results show them. Built-in fields (id, title, type) are always shown; stored
// "id", "type", "title", "git_sha", "updated_at" and "modified_by" never appear as node
// properties, and on relationships only the last three are hidden. Read-only; safe on many
// threads over one graph. Each fails only on a broken invariant of the graph: a type, label or
// connection-type key the interner lacks gives the interner's internal error.
namespace ombrel::graph::languages::cypher::executor {

// The node at `node` as a value; none when the storage holds no such node.
[[nodiscard]] std::expected<std::optional<datatypes::NodeValue>, datatypes::OmError> materialize_node_value(
    std::uint32_t node, const dir_graph::DirGraph& graph);
// The property names of the node at `node` in ascending byte order; none when there is no such
// node. Also fails with an internal error for a columnar record whose type has no store.
[[nodiscard]] std::expected<std::optional<std::vector<std::string>>, datatypes::OmError> materialize_node_keys(
    std::uint32_t node, const dir_graph::DirGraph& graph);
// The relationship at `edge`; none when there is no such edge or it is deleted.
[[nodiscard]] std::expected<std::optional<datatypes::RelValue>, datatypes::OmError> materialize_rel_value(
    std::uint32_t edge, const dir_graph::DirGraph& graph);

// The value left of the node at `node` once the statement deleted it: that index, no labels,
// and its id value `id` (may be null: none) as its one property. A stored node always has a
// label, so a node value without one stands for a deleted node.
[[nodiscard]] datatypes::NodeValue deleted_node_value(std::uint32_t node, const datatypes::Value* id);
// The node index through which a Node value reaches the graph: its id, or the empty index
// (storage::kNoIndex) for a deleted node's value, so that a node created later in the freed
// slot is never reached through it.
[[nodiscard]] std::uint32_t reachable_index(const datatypes::NodeValue& node);

// The value of the node `view` shows, which sits at index `node`.
[[nodiscard]] std::expected<datatypes::NodeValue, datatypes::OmError> node_value_from_view(
    const storage::NodeView& view, std::uint32_t node, const dir_graph::DirGraph& graph);
// The property names of the node `view` shows, in ascending byte order.
[[nodiscard]] std::expected<std::vector<std::string>, datatypes::OmError> node_keys_from_view(
    const storage::NodeView& view, const dir_graph::DirGraph& graph);

}  // namespace ombrel::graph::languages::cypher::executor
