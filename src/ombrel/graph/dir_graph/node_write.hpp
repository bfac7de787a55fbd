#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/dir_graph/type_schema.hpp"

namespace ombrel::graph::dir_graph {

class DirGraph;
class NodeShapeMemo;

using NamedProperties = std::unordered_map<std::string, datatypes::Value>;

// The system clock as a date and time without zone: shifted by the local time-zone offset
// when `local`, else UTC.
datatypes::Timestamp wall_clock_timestamp(bool local);
// `instant` the same way. A local zone that cannot be determined counts as UTC.
datatypes::Timestamp wall_clock_timestamp(std::chrono::system_clock::time_point instant, bool local);
// The provenance pairs stamped on written nodes and relationships: "updated_at" (the local
// wall-clock time), then "git_sha" and "modified_by" when the graph has them.
std::vector<std::pair<std::string, datatypes::Value>> provenance_props(const DirGraph& graph);
// The same pairs with "updated_at" the local date and time of `instant`.
std::vector<std::pair<std::string, datatypes::Value>> provenance_props(const DirGraph& graph,
                                                                       std::chrono::system_clock::time_point instant);
// True when the graph's declared schema asks for provenance on the connection type.
bool auto_timestamp_for_connection(const DirGraph& graph, std::string_view connection_type);
// The type's observed metadata as the declared column types of a new or materialised store.
std::unordered_map<std::string, std::string> declared_column_types(const DirGraph& graph, std::string_view node_type);
// The type's column schema, shared; an empty one when the type has none.
std::shared_ptr<const TypeSchema> type_schema_of(const DirGraph& graph, std::string_view node_type);
// True when the graph's declared schema asks for provenance on nodes of the type.
bool auto_timestamp_for_node_type(const DirGraph& graph, std::string_view node_type);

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
// The same, skipping what `memo` says the graph already holds for the node's type and names
// and remembering what this node made sure of. Gives what the call without a memo gives.
[[nodiscard]] std::expected<std::uint32_t, datatypes::OmError> insert_node_routed(DirGraph& graph,
                                                                                 datatypes::Value id,
                                                                                 datatypes::Value title,
                                                                                 std::string_view node_type,
                                                                                 NamedProperties properties,
                                                                                 NodeShapeMemo& memo);
// Heap bytes that inserting a node of `node_type` with `properties` would allocate for new
// text buffers of the type's columns, each while its old buffer is still held: a write
// charges them before it grows a column, since the copy of a large column happens inside a
// single append where no measurement of the process sees it coming.
std::uint64_t node_push_allocation(const DirGraph& graph, std::string_view node_type,
                                   const NamedProperties& properties);
// Heap bytes that inserting a node of `node_type` would take to copy the type's columns that
// another graph shares (all of them when it shares the type's store): the copies outlive the
// write, unlike a regrown buffer's old one.
std::uint64_t node_copy_allocation(const DirGraph& graph, std::string_view node_type);
// The same, taking the values out of `properties` and leaving every name in it, the provenance
// names stamped included, so that the caller may write the next node's values into the map.
[[nodiscard]] std::expected<std::uint32_t, datatypes::OmError> insert_node_routed_keeping_names(
    DirGraph& graph, datatypes::Value id, datatypes::Value title, std::string_view node_type,
    NamedProperties& properties, NodeShapeMemo& memo);

}  // namespace ombrel::graph::dir_graph
