#pragma once
#include <expected>
#include <string_view>

#include "ombrel/datatypes/interner_collision.hpp"
#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::dir_graph {

// Merges `props` into the node type's entry (created when new; a property's type name is
// replaced). Copies the shared map only when something changes.
void upsert_node_type_metadata(DirGraph& graph, std::string_view node_type, const PropertyTypes& props);
// Merges one observed edge shape into the connection type's entry: the source and target
// join their sets and `props` replace the property types. Copies the shared map only when
// something changes.
void upsert_connection_type_metadata(DirGraph& graph, std::string_view conn_type, std::string_view source,
                                     std::string_view target, const PropertyTypes& props);

// Adds `key` to the node type's column schema when the type has one that does not list it;
// the schema is replaced by a grown copy, so other holders keep theirs. Nothing for a type
// without a schema. Fails when the schema already holds its most keys.
[[nodiscard]] std::expected<void, datatypes::OmError> grow_type_schema(DirGraph& graph, std::string_view node_type,
                                                                     InternedKey key);

// The whole map for change, made this graph's own first (other copies keep theirs). The
// schemas inside type_schemas stay shared: a writer replaces one it changes.
NodeTypeMetadata& node_type_metadata_mut(DirGraph& graph);
ConnectionTypeMetadata& connection_type_metadata_mut(DirGraph& graph);
TypeSchemas& type_schemas_mut(DirGraph& graph);

// Records a connection type name as known, building the key cache first when it is empty (as
// build_connection_types_cache does), so that the types of the edges already stored stay known.
// Fails with the interner's collision, and then adds nothing.
[[nodiscard]] std::expected<void, datatypes::InternerCollision> register_connection_type(DirGraph& graph,
                                                                                       std::string_view name);
// Fills the connection type key cache when it is empty: from the metadata's names
// (registered in the interner), else from the edges of the storage. A collision stops the
// fill and keeps the keys inserted before it.
[[nodiscard]] std::expected<void, datatypes::InternerCollision> build_connection_types_cache(DirGraph& graph);
// Whether edges of `name` may exist: from the key cache, else the metadata (with a probe of a
// mapped storage), else whether the name was ever interned.
bool has_connection_type(const DirGraph& graph, std::string_view name);
// True when some node type records a property "type", "node_type" or "label".
bool has_type_shadowing_property(const DirGraph& graph);

}  // namespace ombrel::graph::dir_graph
