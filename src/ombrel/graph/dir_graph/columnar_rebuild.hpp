#pragma once
// Keeping node properties in their canonical columnar form, and its heap memory bounded.
#include <expected>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/graph/storage/column_store_map.hpp"

namespace ombrel::graph::dir_graph {

class DirGraph;

// Builds one fresh column store per node type that has a schema: one row per live node, rows
// in ascending node order, every record pointing at its row with Null id and title. Schemas
// come from the node type metadata (or, without any, from the nodes' own maps) when the graph
// has none yet. Dead nodes leave the type index, which becomes one owned level per type. A
// type without a schema keeps its nodes and its existing store unchanged. Ends with
// maybe_spill_columns. Fails, before any store or record is touched, with the interner's
// collision or a key without a name.
[[nodiscard]] std::expected<void, datatypes::OmError> rebuild_column_stores(DirGraph& graph);

// With a memory limit and new heap data in some store, moves whole stores, largest first, to
// memory-mapped files under the graph's spill root ({root}/{type name}) until the column heap
// bytes are within the limit. A type name that is not one plain path component never spills.
// Every failure keeps that store on the heap.
void maybe_spill_columns(DirGraph& graph);

// (type name, store) for every store whose type key the interner names, in the map's order.
std::vector<std::pair<std::string_view, storage::SharedColumnStore>> column_stores_by_name(const DirGraph& graph);

}  // namespace ombrel::graph::dir_graph
