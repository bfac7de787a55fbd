#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/datatypes/value.hpp"

namespace ombrel::graph::dir_graph {

class DirGraph;

using NamedProperties = std::unordered_map<std::string, datatypes::Value>;

// The provenance pairs stamped on written nodes and relationships: "updated_at" (the local
// wall-clock time), then "git_sha" and "modified_by" when the graph has them.
std::vector<std::pair<std::string, datatypes::Value>> provenance_props(const DirGraph& graph);
// True when the graph's declared schema asks for provenance on the connection type.
bool auto_timestamp_for_connection(const DirGraph& graph, std::string_view connection_type);

// Adds one columnar node of `node_type` to the graph in any storage mode: stamps provenance
// when the type's declared schema asks for it, registers every name, extends the type's
// metadata and column schema (new keys in ascending key order), creates or materialises the
// type's column store, records the statement's column-store undo once per type, pushes the
// row and adds the record. Gives the node index. The caller updates the type and id indexes.
// A name colliding in the interner fails with the collision before anything changes.
[[nodiscard]] std::expected<std::uint32_t, datatypes::OmError> insert_node_routed(DirGraph& graph,
                                                                                 datatypes::Value id,
                                                                                 datatypes::Value title,
                                                                                 std::string_view node_type,
                                                                                 NamedProperties properties);

}  // namespace ombrel::graph::dir_graph
