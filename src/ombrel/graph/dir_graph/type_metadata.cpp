/*
 * Keeps a graph's record of node types, connection types and type schemas, and the cache of
 * connection type keys. Updates first test whether the record already says what is wanted and
 * unshare a map only when it does not, so repeated writes leave shared maps alone. A cache that
 * holds anything is taken as built, so it has to be filled from the metadata or the edges before a
 * single key is added.
 */
#include "ombrel/graph/dir_graph/type_metadata.hpp"

#include <memory>
#include <utility>

#include "ombrel/graph/dir_graph/detail/unshare.hpp"

namespace ombrel::graph::dir_graph {

using detail::unshare;

namespace {

// Recorded properties beyond props do not matter, but a differing type name does: age recorded as
// Int fails against age as Float, and the merge then puts Float in its place.
bool holds_all(const PropertyTypes& recorded, const PropertyTypes& props) {
  for (const auto& [name, type_name] : props) {
    const auto found = recorded.find(name);
    if (found == recorded.end() || found->second != type_name) return false;
  }
  return true;
}

void merge(PropertyTypes& recorded, const PropertyTypes& props) {
  for (const auto& [name, type_name] : props) recorded.insert_or_assign(name, type_name);
}

std::expected<void, datatypes::InternerCollision> insert_named_key(DirGraph& graph, std::string_view name) {
  const InternedKey key = InternedKey::from_name(name);
  // Registered before the insert, so that a collision leaves the cache without this key.
  if (auto registered = graph.interner.try_register(key, name); !registered) {
    return std::unexpected(std::move(registered.error()));
  }
  graph.connection_types.insert(key);
  return {};
}

}  // namespace

NodeTypeMetadata& node_type_metadata_mut(DirGraph& graph) { return unshare(graph.node_type_metadata); }
ConnectionTypeMetadata& connection_type_metadata_mut(DirGraph& graph) { return unshare(graph.connection_type_metadata); }
TypeSchemas& type_schemas_mut(DirGraph& graph) { return unshare(graph.type_schemas); }

std::expected<void, datatypes::OmError> grow_type_schema(DirGraph& graph, std::string_view node_type,
                                                         InternedKey key) {
  const auto found = graph.type_schemas->find(node_type);
  if (found == graph.type_schemas->end() || found->second->slot_of(key).has_value()) return {};
  // The schema is grown on a copy that goes in only once the key was added, so a failure changes
  // nothing and holders of the former schema keep it as it was.
  auto grown = std::make_shared<TypeSchema>(*found->second);
  if (auto added = grown->add_key(key); !added) return std::unexpected(std::move(added.error()));
  // Looked up again because unsharing may have replaced the map that found points into.
  type_schemas_mut(graph).find(node_type)->second = std::move(grown);
  return {};
}

void upsert_node_type_metadata(DirGraph& graph, std::string_view node_type, const PropertyTypes& props) {
  if (const auto found = graph.node_type_metadata->find(node_type);
      found != graph.node_type_metadata->end() && holds_all(found->second, props)) {
    return;
  }
  NodeTypeMetadata& metadata = node_type_metadata_mut(graph);
  auto entry = metadata.find(node_type);
  // Reached with empty props too, so a new type is recorded even when it has no properties.
  if (entry == metadata.end()) entry = metadata.emplace(std::string(node_type), PropertyTypes{}).first;
  merge(entry->second, props);
}

void upsert_connection_type_metadata(DirGraph& graph, std::string_view conn_type, std::string_view source,
                                     std::string_view target, const PropertyTypes& props) {
  if (const auto found = graph.connection_type_metadata->find(conn_type);
      found != graph.connection_type_metadata->end()) {
    const schema::ConnectionTypeInfo& info = found->second;
    // Sources and targets are separate sets, not pairs: after A to B and C to D, a write from A to
    // D with known properties changes nothing.
    if (info.source_types.contains(std::string(source)) && info.target_types.contains(std::string(target)) &&
        holds_all(info.property_types, props)) {
      return;
    }
  }
  ConnectionTypeMetadata& metadata = connection_type_metadata_mut(graph);
  auto entry = metadata.find(conn_type);
  if (entry == metadata.end()) entry = metadata.emplace(std::string(conn_type), schema::ConnectionTypeInfo{}).first;
  entry->second.source_types.emplace(source);
  entry->second.target_types.emplace(target);
  merge(entry->second.property_types, props);
}

std::expected<void, datatypes::InternerCollision> register_connection_type(DirGraph& graph, std::string_view name) {
  // Adding the name to an unbuilt cache would make it look complete and hide the graph's other
  // types from has_connection_type.
  if (auto built = build_connection_types_cache(graph); !built) return built;
  return insert_named_key(graph, name);
}

std::expected<void, datatypes::InternerCollision> build_connection_types_cache(DirGraph& graph) {
  if (!graph.connection_types.empty()) return {};
  if (!graph.connection_type_metadata->empty()) {
    for (const auto& [name, info] : *graph.connection_type_metadata) {
      if (auto inserted = insert_named_key(graph, name); !inserted) return inserted;
    }
    return {};
  }
  // With no metadata recorded, the types come from the edges themselves, whose keys go in without
  // a name being registered.
  for (const auto& [source, target, conn_type] : graph.backend.edge_endpoint_keys()) {
    graph.connection_types.insert(conn_type);
  }
  return {};
}

bool has_connection_type(const DirGraph& graph, std::string_view name) {
  const InternedKey key = InternedKey::from_name(name);
  if (!graph.connection_types.empty()) return graph.connection_types.contains(key);
  if (!graph.connection_type_metadata->empty()) {
    if (graph.connection_type_metadata->contains(name)) return true;
    // Wrapping layers are looked through, so a mapped graph is found beneath them. Only mapped
    // storage is asked for types that its metadata does not list.
    const auto& storage = graph.backend.innermost();
    if (!std::holds_alternative<std::shared_ptr<storage::mapped::MappedGraph>>(storage.storage())) return false;
    // A limit of 1 is enough, as one source node with the type settles the answer.
    return !storage.sources_for_conn_type_bounded(key, 1).empty();
  }
  return graph.interner.try_resolve(key).has_value();
}

// Answers from the recorded metadata and does not read the nodes' values.
bool has_type_shadowing_property(const DirGraph& graph) {
  for (const auto& [type, properties] : *graph.node_type_metadata) {
    for (const char* shadowing : {"type", "node_type", "label"}) {
      if (properties.contains(shadowing)) return true;
    }
  }
  return false;
}

}  // namespace ombrel::graph::dir_graph
