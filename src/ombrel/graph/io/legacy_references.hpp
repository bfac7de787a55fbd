#pragma once
// Node references (values naming a node by its storage index) that graphs written by older
// builds can hold in titles and properties. Files this writer makes hold none.
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/io_error.hpp"
#include "ombrel/graph/storage/backend/node_ref_resolver.hpp"

namespace ombrel::graph::io {

using storage::backend::property_value_needs_snapshot;

// The pairs of `pairs` whose value needs a snapshot, copied, in input order.
std::vector<storage::KeyValue> changed_properties(std::span<const storage::KeyValue> pairs);

// One node holding node references: its type name, the properties and the title that hold them.
struct NodeChanges {
  std::string type_name;
  std::vector<storage::KeyValue> properties;
  std::optional<datatypes::Value> title;
  std::uint32_t node = 0;
};
struct EdgeChanges {
  std::vector<storage::KeyValue> properties;
  std::uint32_t edge = 0;
};

// Every live node, ascending, whose title or properties hold a node reference; nodes whose
// type has no name are skipped.
std::vector<NodeChanges> collect_node_changes(const dir_graph::DirGraph& graph);
// Every live edge, ascending, whose properties hold a node reference.
std::vector<EdgeChanges> collect_edge_changes(const dir_graph::DirGraph& graph);

// The peak already estimated for a load and its ceiling.
struct LoadBudget {
  std::uint64_t peak = 0;
  std::uint64_t ceiling = 0;
};

// The size a value is charged in the rewrite estimate: 32 bytes plus its texts and contents.
std::uint64_t estimated_value_bytes(const datatypes::Value& value);

// Rewrites every node reference held in a loaded graph's titles, node properties and edge
// properties into the referenced node's title (Null for a missing node or a cycle), after
// checking the rewrite's size against `budget`; refuses a rewrite that adds a unique
// duplicate or a NOT NULL or PROPERTY TYPE breach the graph did not already hold (the graph
// is then to be discarded). Returns the (node type, property) pairs whose node values changed;
// a title adds (type, "title") and (type, its title alias). `edges`, when given, are the
// edges collect_edge_changes would give, collected already as the graph was read.
[[nodiscard]] std::expected<std::set<dir_graph::TypeProperty>, IoError> normalize_complete_snapshot(
    dir_graph::DirGraph& graph, std::optional<LoadBudget> budget,
    std::optional<std::vector<EdgeChanges>> edges = std::nullopt);

// The same for a graph loaded from a disk-graph directory: defers the index rebuild from the
// recorded keys first and passes no budget. Never takes the directory's writer lease.
[[nodiscard]] std::expected<void, IoError> normalize_disk_snapshot(dir_graph::DirGraph& graph);

}  // namespace ombrel::graph::io
