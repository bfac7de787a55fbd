#include "ombrel/graph/dir_graph/type_rebuild.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

namespace ombrel::graph::dir_graph {
namespace {

using datatypes::OmError;
using Schemas = std::unordered_map<std::string, TypeSchema>;

std::expected<Schemas, OmError> type_schemas_from_metadata(DirGraph& graph) {
  Schemas schemas;
  for (const auto& [type, properties] : *graph.node_type_metadata) {
    TypeSchema schema;
    // The metadata map is ordered by name already: byte order.
    for (const auto& [name, type_name] : properties) {
      const auto key = InternedKey::from_name(name);
      if (auto registered = graph.interner.try_register(key, name); !registered) {
        return std::unexpected(OmError(OmError::InternerCollision{std::move(registered.error())}));
      }
      if (auto added = schema.add_key(key); !added) return std::unexpected(std::move(added.error()));
    }
    schemas.emplace(type, std::move(schema));
  }
  return schemas;
}

std::expected<void, OmError> type_schemas_from_nodes(const DirGraph& graph, Schemas& schemas) {
  const auto scope = graph.backend.begin_query();
  for (const std::uint32_t node : graph.backend.node_indices()) {
    const NodeData* record = graph.backend.node_weight(node);
    if (record == nullptr) continue;
    auto name = graph.interner.resolve(record->node_type);
    if (!name) return std::unexpected(std::move(name.error()));
    TypeSchema& schema = schemas.try_emplace(std::string(*name)).first->second;
    const auto* own = record->properties.map();
    if (own == nullptr) continue;
    std::vector<InternedKey> keys;
    keys.reserve(own->size());
    for (const auto& entry : *own) keys.push_back(entry.first);
    std::ranges::sort(keys, {}, &InternedKey::value);
    for (const InternedKey key : keys) {
      if (auto added = schema.add_key(key); !added) return std::unexpected(std::move(added.error()));
    }
  }
  return {};
}

using KeyLists = std::unordered_map<InternedKey, std::vector<std::uint32_t>, storage::InternedKeyHash>;

KeyLists node_lists_by_key(const DirGraph& graph, std::size_t type_count) {
  const std::size_t buckets = std::max<std::size_t>(type_count, 4);
  const std::size_t per_type = graph.backend.node_count() / buckets;
  KeyLists lists(buckets);
  const auto scope = graph.backend.begin_query();
  for (const std::uint32_t node : graph.backend.node_indices()) {
    const auto view = graph.backend.node_view(node);
    if (!view) continue;
    auto [entry, added] = lists.try_emplace(view->node().node_type);
    if (added) entry->second.reserve(per_type);
    entry->second.push_back(node);
  }
  return lists;
}

}  // namespace

std::expected<void, OmError> rebuild_type_indices_and_schemas(DirGraph& graph) {
  auto schemas = type_schemas_from_metadata(graph);
  if (!schemas) return std::unexpected(std::move(schemas.error()));
  if (schemas->empty()) {
    if (auto scanned = type_schemas_from_nodes(graph, *schemas); !scanned) return scanned;
  }
  auto shared = std::make_shared<TypeSchemas>(schemas->size());
  for (auto& [type, schema] : *schemas) shared->emplace(type, std::make_shared<const TypeSchema>(std::move(schema)));

  KeyLists by_key = node_lists_by_key(graph, shared->size());
  std::unordered_map<std::string, std::vector<std::uint32_t>> by_name(by_key.size());
  for (auto& [key, nodes] : by_key) {
    auto name = graph.interner.resolve(key);
    if (!name) return std::unexpected(std::move(name.error()));
    by_name.emplace(std::string(*name), std::move(nodes));
  }
  graph.type_indices.replace_with(std::move(by_name));
  graph.type_schemas = std::move(shared);
  return {};
}

}  // namespace ombrel::graph::dir_graph
