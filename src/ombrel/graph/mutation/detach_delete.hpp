#pragma once
#include <cstdint>
#include <expected>
#include <unordered_set>
#include <utility>

#include "ombrel/datatypes/om_error.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::mutation {

// Drops the graph's caches derived from its relationships: the edge-type counts, the type
// connectivity and the connection-type set. Every relationship removal calls it.
void forget_relationship_caches(dir_graph::DirGraph& graph);

// Deletes the nodes with every relationship touching them, and takes them out of the
// relationship caches, embedding stores, text indexes, timeseries, the type and id indexes,
// the property, composite and range indexes, the unique claims and the secondary labels.
// Node types, their metadata, schemas, indexes and constraints stay, even when emptied.
// Inside a statement that records undo, everything taken out of an index or store is
// journalled so that a rollback restores it in place. Indices naming no live node are
// allowed. Gives (the number of indices given, the number of relationships removed). Fails
// only when a disk graph refuses to write pending changes back before a removal; the call
// then stops there, and the statement is to be rolled back.
[[nodiscard]] std::expected<std::pair<std::size_t, std::size_t>, datatypes::OmError> detach_delete_nodes(
    dir_graph::DirGraph& graph, const std::unordered_set<std::uint32_t>& nodes);

}  // namespace ombrel::graph::mutation
