#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/storage/interned_key.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // written to
}  // namespace ombrel::graph::dir_graph

// The fast road of a node property write: one cell of the node type's column store, with the
// undo records a statement needs, and no property map of the node materialised.
namespace ombrel::graph::languages::cypher::executor {

// Where a live node is: its type, and its row in the type's column store when its properties
// live there and the storage is not a disk graph (whose cells are written through its records).
struct NodeSite {
  storage::InternedKey type;
  std::optional<std::uint32_t> row;  // none: write through the storage
};

// The node's site; none when no live node is at `node`.
std::optional<NodeSite> locate_node(const dir_graph::DirGraph& graph, std::uint32_t node);

// One cell to write: the node's type, the property and the node's row in its type's store.
// Borrows the type name and the value for the call.
struct ColumnWrite {
  std::string_view type_name;
  storage::InternedKey type_key;
  storage::InternedKey property_key;
  std::uint32_t node = 0;
  std::uint32_t row = 0;
  const datatypes::Value& value;  // Null leaves the cell empty
};

// What a column write came to: not written (the caller writes through the storage instead),
// written, or written with the cell's former value.
struct ColumnWriteOutcome {
  bool written = false;
  std::optional<datatypes::Value> previous;  // asked for and the cell held a non-null value
};

// Writes `write.value` into the node's cell of its type's column store. Before the write it
// hands each recording layer that keeps before-images the node as it is, once per node and
// statement, and files the cell's pre-image in the undo journal of a memory, forked or mapped
// storage that records one (a disk graph keeps none). A property without a column gets one,
// typed from the type's recorded metadata; a Null for a property the row does not hold stores
// nothing and adds no column. Not written when the type has no column store or
// the store refuses the key (the storage's own write then reports the refusal). Counts
// nothing and touches no index: the callers do.
[[nodiscard]] ColumnWriteOutcome write_column_master(dir_graph::DirGraph& graph, const ColumnWrite& write,
                                                     bool want_old);

}  // namespace ombrel::graph::languages::cypher::executor
