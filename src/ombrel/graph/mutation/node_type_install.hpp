#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrel/datatypes/data_frame.hpp"
#include "ombrel/graph/storage/interned_key.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::mutation {

// A property column of a load: its name and position in the table.
using PropertyColumn = std::pair<std::string, std::size_t>;
// A provenance stamp every row of a load receives.
using Stamp = std::pair<storage::InternedKey, datatypes::Value>;

// The display name of a column type: "UniqueId", "Int64", ..., "Map".
std::string_view column_type_name(datatypes::ColumnType type);

// Records what a load's table says about the node type: every column's type in the type's
// metadata (a type differing from the recorded one appends "Type mismatch for property ..."
// to `notes` and replaces it), and the id and title field aliases when they are not "id" and
// "title" (`title_given` false: the caller named no title field). Never fails.
void install_node_type_metadata(dir_graph::DirGraph& graph, std::string_view node_type,
                                const datatypes::DataFrame& table, std::string_view id_field,
                                std::string_view title_field, bool title_given, std::vector<std::string>& notes);
// Registers the property columns' names, appends their keys (and the provenance keys when the
// type's declared schema asks for stamps) to the type's schema after the keys it has, and gives
// the stamps. The names must have been checked against the interner before.
std::vector<Stamp> install_type_schema(dir_graph::DirGraph& graph, std::string_view node_type,
                                       const std::vector<PropertyColumn>& property_columns);

}  // namespace ombrel::graph::mutation
