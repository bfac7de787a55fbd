/*
 * Writes what a load's table says about a node type into the graph: one function records the
 * column types and field aliases, the other extends the type's key list and hands back the stamps
 * for the rows. The alias maps and the type's schema are not edited in place but replaced by
 * edited copies, so a holder of the old pointer keeps the old contents. Neither function reports
 * failure, so the names have to be checked before they run.
 */
#include "ombrel/graph/mutation/node_type_install.hpp"

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/node_write.hpp"
#include "ombrel/graph/dir_graph/type_metadata.hpp"
#include "ombrel/graph/wal/mutation_op.hpp"

namespace ombrel::graph::mutation {
namespace {

using datatypes::ColumnType;
using datatypes::Kind;
using storage::InternedKey;

InternedKey registered(dir_graph::DirGraph& graph, std::string_view name) {
  const InternedKey key = InternedKey::from_name(name);
  (void)graph.interner.try_register(key, name);  // checked by the load's preflight
  return key;
}

}  // namespace

std::string_view column_type_name(ColumnType type) {
  // Indexed by the number of the column type, so the entries must keep the order of ColumnType,
  // and a new column type needs its entry here.
  static constexpr Kind kKinds[] = {Kind::UniqueId, Kind::Int64,     Kind::Float64, Kind::String, Kind::Boolean,
                                    Kind::DateTime, Kind::Timestamp, Kind::List,    Kind::Map};
  return datatypes::type_name(kKinds[static_cast<std::size_t>(type)]);
}

void install_node_type_metadata(dir_graph::DirGraph& graph, std::string_view node_type,
                                const datatypes::DataFrame& table, std::string_view id_field,
                                std::string_view title_field, bool title_given, std::vector<std::string>& notes) {
  dir_graph::PropertyTypes metadata;
  for (const std::string& name : table.get_column_names()) {
    const auto position = table.column_index.find(name);
    // A listed name with no column behind it gets no metadata entry.
    if (position == table.column_index.end() || position->second >= table.columns.size()) continue;
    metadata.insert_or_assign(name, std::string(column_type_name(table.columns[position->second].column_type)));
  }
  // The comparison must come before the upsert below, which replaces the recorded types that the
  // notes quote. A property recorded as 'Int64' that arrives as 'Float64' gives one note; a
  // property not recorded yet gives none.
  if (const auto stored = graph.node_type_metadata->find(node_type); stored != graph.node_type_metadata->end()) {
    for (const auto& [property, type_name] : metadata) {
      const auto known = stored->second.find(property);
      if (known == stored->second.end() || known->second == type_name) continue;
      notes.push_back(fmt::format("Type mismatch for property '{}': existing schema has '{}', but data has '{}'",
                                  property, known->second, type_name));
    }
  }
  dir_graph::upsert_node_type_metadata(graph, node_type, metadata);
  wal::DeclareNodeTypeMetadata declaration{std::string(node_type), std::nullopt, std::nullopt};
  // A field named "id" stores nothing and leaves an alias recorded earlier as it is. Otherwise the
  // map is copied, changed and swapped in whole, so that others sharing the old map do not see it
  // change.
  if (id_field != "id") {
    auto aliases = std::make_shared<dir_graph::TextMap<std::string>>(*graph.id_field_aliases);
    aliases->insert_or_assign(std::string(node_type), std::string(id_field));
    graph.id_field_aliases = std::move(aliases);
    declaration.id_alias = std::string(id_field);
  }
  if (title_given && title_field != "title") {
    auto aliases = std::make_shared<dir_graph::TextMap<std::string>>(*graph.title_field_aliases);
    aliases->insert_or_assign(std::string(node_type), std::string(title_field));
    graph.title_field_aliases = std::move(aliases);
    declaration.title_alias = std::string(title_field);
  }
  // A load that sets neither alias notes no declaration.
  if (declaration.id_alias.has_value() || declaration.title_alias.has_value()) {
    graph.backend.note_recorded_declaration(std::move(declaration));
  }
}

std::vector<Stamp> install_type_schema(dir_graph::DirGraph& graph, std::string_view node_type,
                                       const std::vector<PropertyColumn>& property_columns) {
  std::vector<InternedKey> keys;
  // The extra room is for the provenance keys; it is only a reservation, and more keys would still
  // fit.
  keys.reserve(property_columns.size() + 3);
  for (const auto& [name, position] : property_columns) keys.push_back(registered(graph, name));
  std::vector<Stamp> stamped;
  if (dir_graph::auto_timestamp_for_node_type(graph, node_type)) {
    for (auto& [name, value] : dir_graph::provenance_props(graph)) {
      keys.push_back(registered(graph, name));
      // Pairs the value with the key pushed just before, so both lines must stay together and in
      // this order.
      stamped.emplace_back(keys.back(), std::move(value));
    }
  }
  dir_graph::TypeSchemas& schemas = dir_graph::type_schemas_mut(graph);
  auto& slot = schemas[std::string(node_type)];
  // The slot is null for a type seen for the first time, which then starts from an empty schema.
  // The copy keeps the existing keys in front of the new ones.
  auto schema = slot != nullptr ? std::make_shared<dir_graph::TypeSchema>(*slot) : std::make_shared<dir_graph::TypeSchema>();
  for (const InternedKey key : keys) (void)schema->add_key(key);
  slot = std::move(schema);
  return stamped;
}

}  // namespace ombrel::graph::mutation
