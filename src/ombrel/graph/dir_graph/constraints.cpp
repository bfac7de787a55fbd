/*
 * Answers which constraints a graph declares, drops them, and keeps the registry of constraint
 * names in line with them. The declarations are spread over the schema definition, the unique
 * indices and separate sets for what was declared by DDL, and the functions here combine these
 * sources. A node key is not stored as a kind of its own: it is derived from a unique key whose
 * properties are all required. Dropping a constraint does not touch its name;
 * prune_constraint_names removes the names whose target no longer holds.
 */
#include "ombrel/graph/dir_graph/constraints.hpp"

#include <algorithm>

#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/wal/mutation_op.hpp"

namespace ombrel::graph::dir_graph {

namespace {

// The result points into the graph's schema definition and is valid only until that is changed.
// Null means that there is no definition or that it does not cover the type.
const schema::NodeSchemaDefinition* node_schema(const DirGraph& graph, std::string_view node_type) {
  if (!graph.schema_definition.has_value()) return nullptr;
  const auto found = graph.schema_definition->node_schemas.find(std::string(node_type));
  return found == graph.schema_definition->node_schemas.end() ? nullptr : &found->second;
}

bool contains(std::span<const std::string> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool all_required(const DirGraph& graph, const NamedConstraint& c) {
  const auto required = required_property_names(graph, c.node_type);
  return std::all_of(c.properties.begin(), c.properties.end(),
                     [&](const std::string& p) { return contains(required, p); });
}

bool all_typed(const DeclaredTypes& types, const NamedConstraint& c) {
  return std::all_of(c.properties.begin(), c.properties.end(),
                     [&](const std::string& p) { return property_type_for(types, c.node_type, p).has_value(); });
}

// Checks a named constraint against the present declarations, not against what held when the name
// was registered.
bool still_exists(const DirGraph& graph, const NamedConstraint& c) {
  if (c.entity == EntityKind::Relationship) {
    switch (c.kind) {
      case ConstraintKind::NotNull:
        return std::all_of(c.properties.begin(), c.properties.end(), [&](const std::string& p) {
          return has_rel_not_null_constraint(graph, c.node_type, p);
        });
      case ConstraintKind::PropertyType: return all_typed(graph.rel_ddl_property_type_constraints, c);
      // Relationships are checked for not-null and property types only, so a name of another kind
      // counts as stale.
      default: return false;
    }
  }
  const bool unique = find_unique_key(graph, c.node_type, c.properties).has_value();
  switch (c.kind) {
    case ConstraintKind::Unique: return unique;
    case ConstraintKind::NotNull: return all_required(graph, c);
    // A key on a and b ceases to exist once b is no longer required, even if the unique index on
    // both is still there.
    case ConstraintKind::NodeKey: return unique && all_required(graph, c);
    case ConstraintKind::PropertyType: return all_typed(graph.ddl_property_type_constraints, c);
  }
  return false;
}

std::vector<std::tuple<std::string, std::string, DeclaredType>> flatten_types(const DeclaredTypes& types) {
  std::vector<std::tuple<std::string, std::string, DeclaredType>> out;
  for (const auto& [type, properties] : types) {
    for (const auto& [property, declared] : properties) out.emplace_back(type, property, declared);
  }
  return out;
}

// Returns whether the property had a declared type. The outer entry goes with its last property,
// so a drop leaves no type with an empty map behind.
bool drop_declared_type(DeclaredTypes& types, std::string_view type_name, std::string_view property) {
  const auto outer = types.find(std::string(type_name));
  if (outer == types.end()) return false;
  const bool dropped = outer->second.erase(std::string(property)) > 0;
  if (outer->second.empty()) types.erase(outer);
  return dropped;
}

}  // namespace

std::vector<std::string> required_fields_for(const DirGraph& graph, std::string_view node_type) {
  const auto* schema = node_schema(graph, node_type);
  return schema == nullptr ? std::vector<std::string>{} : schema->required_fields;
}

std::optional<std::string> primary_key_for(const DirGraph& graph, std::string_view node_type) {
  const auto* schema = node_schema(graph, node_type);
  return schema == nullptr ? std::nullopt : schema->primary_key;
}

// The primary key counts as required: required fields {name} with primary key id give {name, id}.
// A key that is already among the required fields is not added again.
std::vector<std::string> required_property_names(const DirGraph& graph, std::string_view node_type) {
  std::vector<std::string> names = required_fields_for(graph, node_type);
  if (auto key = primary_key_for(graph, node_type); key.has_value() && !contains(names, *key)) {
    names.push_back(std::move(*key));
  }
  return names;
}

ConstraintKind unique_kind_for(const DirGraph& graph, std::string_view node_type,
                               std::span<const std::string> properties) {
  // A type without a primary key compares unequal here and goes on to the general test.
  if (properties.size() == 1 && primary_key_for(graph, node_type) == properties[0]) return ConstraintKind::NodeKey;
  // all_of is true for an empty list, which would make it a node key, so this case is settled
  // first.
  if (properties.empty()) return ConstraintKind::Unique;
  const auto required = required_property_names(graph, node_type);
  const bool all = std::all_of(properties.begin(), properties.end(),
                               [&](const std::string& p) { return contains(required, p); });
  return all ? ConstraintKind::NodeKey : ConstraintKind::Unique;
}

// Both sides are normalized before they are compared, but the key is returned as the index stores
// it. remove_unique_declaration needs that exact form, because it erases by equality.
std::optional<TypeProperties> find_unique_key(const DirGraph& graph, std::string_view node_type,
                                              std::span<const std::string> properties) {
  const auto wanted = constraints::normalize_properties(properties);
  for (const auto& [key, index] : graph.unique_indices) {
    if (key.first == node_type && constraints::normalize_properties(key.second) == wanted) return key;
  }
  return std::nullopt;
}

std::optional<DeclaredType> property_type_for(const DeclaredTypes& types, std::string_view type_name,
                                              std::string_view property) {
  const auto outer = types.find(std::string(type_name));
  if (outer == types.end()) return std::nullopt;
  const auto inner = outer->second.find(std::string(property));
  if (inner == outer->second.end()) return std::nullopt;
  return inner->second;
}

bool has_rel_not_null_constraint(const DirGraph& graph, std::string_view rel_type, std::string_view property) {
  return graph.rel_ddl_not_null_constraints.contains(TypeProperty{rel_type, property});
}

std::vector<TypeProperties> list_unique_constraints(const DirGraph& graph) {
  std::vector<TypeProperties> keys;
  // While the index rebuild is deferred, the separate key list is the source; otherwise the
  // indices themselves are. The sort makes the order independent of the container used.
  if (graph.index_rebuild_deferred) {
    keys = graph.unique_constraint_keys;
  } else {
    for (const auto& [key, index] : graph.unique_indices) keys.push_back(key);
  }
  std::stable_sort(keys.begin(), keys.end());
  return keys;
}

std::vector<TypeProperty> list_not_null_constraints(const DirGraph& graph) {
  std::vector<TypeProperty> out;
  if (!graph.schema_definition.has_value()) return out;
  for (const auto& [type, schema] : graph.schema_definition->node_schemas) {
    for (std::string& name : required_property_names(graph, type)) out.emplace_back(type, std::move(name));
  }
  std::sort(out.begin(), out.end());
  // unique removes only neighbours that are equal, so it depends on the sort above. Repeats can
  // arise when a schema lists the same required field twice.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::tuple<std::string, std::string, DeclaredType>> list_property_type_constraints(
    const DirGraph& graph) {
  return flatten_types(graph.ddl_property_type_constraints);
}

std::vector<std::tuple<std::string, std::string, DeclaredType>> list_rel_property_type_constraints(
    const DirGraph& graph) {
  return flatten_types(graph.rel_ddl_property_type_constraints);
}

// A name that is already registered is pointed at the new target without notice to the caller.
void register_constraint_name(DirGraph& graph, std::string name, NamedConstraint target) {
  graph.constraint_names.insert_or_assign(std::move(name), std::move(target));
}

void forget_constraint_name(DirGraph& graph, std::string_view name) { graph.constraint_names.erase(std::string(name)); }

void prune_constraint_names(DirGraph& graph) {
  if (graph.constraint_names.empty()) return;
  // Stale names are collected first and erased afterwards, since erasing inside the loop would
  // invalidate the iterator in use.
  std::vector<std::string> stale;
  for (const auto& [name, target] : graph.constraint_names) {
    if (!still_exists(graph, target)) stale.push_back(name);
  }
  for (const std::string& name : stale) graph.constraint_names.erase(name);
}

// Erases the key from both places that list_unique_constraints may read. The key must not be a
// reference into either container, as it is still in use while elements are being erased;
// drop_unique_constraint passes its own copy.
void remove_unique_declaration(DirGraph& graph, const TypeProperties& key) {
  graph.unique_indices.erase(key);
  std::erase(graph.unique_constraint_keys, key);
}

std::expected<bool, datatypes::InternerCollision> drop_unique_constraint(DirGraph& graph, std::string_view node_type,
                                                                         std::span<const std::string> properties) {
  // find_unique_key looks only at the indices, so a pending rebuild has to finish first. If it
  // fails, nothing has been dropped yet.
  if (auto pending = run_pending_index_rebuild(graph); !pending) return std::unexpected(std::move(pending.error()));
  // The DDL record goes even if no index matches; the result reports only whether a unique key was
  // found and removed.
  graph.ddl_unique_constraints.erase(TypeProperties{node_type, constraints::normalize_properties(properties)});
  const auto key = find_unique_key(graph, node_type, properties);
  if (!key.has_value()) return false;
  remove_unique_declaration(graph, *key);
  return true;
}

// The DDL record is erased in every case, while the result tells whether the schema's required
// fields held the property. A primary key stays in required_property_names after this, because it
// is added there separately.
bool drop_not_null_constraint(DirGraph& graph, std::string_view node_type, std::string_view property) {
  graph.ddl_not_null_constraints.erase(TypeProperty{node_type, property});
  if (!graph.schema_definition.has_value()) return false;
  const auto found = graph.schema_definition->node_schemas.find(std::string(node_type));
  if (found == graph.schema_definition->node_schemas.end()) return false;
  return std::erase(found->second.required_fields, property) > 0;
}

bool drop_property_type_constraint(DirGraph& graph, std::string_view node_type, std::string_view property) {
  return drop_declared_type(graph.ddl_property_type_constraints, node_type, property);
}

bool drop_rel_not_null_constraint(DirGraph& graph, std::string_view rel_type, std::string_view property) {
  return graph.rel_ddl_not_null_constraints.erase(TypeProperty{rel_type, property}) > 0;
}

bool drop_rel_property_type_constraint(DirGraph& graph, std::string_view rel_type, std::string_view property) {
  return drop_declared_type(graph.rel_ddl_property_type_constraints, rel_type, property);
}

// Passes the declaration on to the storage as a record that owns its strings, so it does not
// depend on the text behind the caller's declaration.
void note_constraint_declaration(storage::backend::GraphBackend& storage, const ConstraintDeclaration& declaration,
                                 bool created) {
  storage.note_recorded_declaration(wal::DeclareConstraint{
      declaration.name ? std::optional<std::string>(*declaration.name) : std::nullopt,
      declaration.entity,
      declaration.kind,
      std::string(declaration.type_name),
      {declaration.properties.begin(), declaration.properties.end()},
      declaration.declared_type,
      created,
  });
}

std::string record_constraint_violation(DirGraph& graph, ConstraintViolation violation) {
  // The message is made before the violation is moved from. It is both stored and returned, and
  // the stored pair replaces that of any earlier violation.
  std::string message = violation.message();
  graph.last_violation = LastViolation{message, std::move(violation)};
  return message;
}

}  // namespace ombrel::graph::dir_graph
