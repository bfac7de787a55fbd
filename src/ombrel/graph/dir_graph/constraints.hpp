#pragma once
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::dir_graph {

using constraints::ConstraintKind;
using constraints::ConstraintViolation;
using constraints::DeclaredType;
using constraints::EntityKind;
using constraints::NamedConstraint;

// The declared constraints of a graph: what exists, listings, names and drops. UNIQUE rests on
// the unique indexes, NOT NULL and NODE KEY on the schema's required fields and primary key.

// The type's required fields in stored order; empty without a schema entry.
std::vector<std::string> required_fields_for(const DirGraph& graph, std::string_view node_type);
std::optional<std::string> primary_key_for(const DirGraph& graph, std::string_view node_type);
// The required fields, then the primary key when it is not among them.
std::vector<std::string> required_property_names(const DirGraph& graph, std::string_view node_type);
// NodeKey when the properties are the primary key or all required, else Unique.
ConstraintKind unique_kind_for(const DirGraph& graph, std::string_view node_type,
                               std::span<const std::string> properties);
// The stored key of the unique index that backs UNIQUE on the properties (in any order).
std::optional<TypeProperties> find_unique_key(const DirGraph& graph, std::string_view node_type,
                                              std::span<const std::string> properties);
std::optional<DeclaredType> property_type_for(const DeclaredTypes& types, std::string_view type_name,
                                              std::string_view property);
bool has_rel_not_null_constraint(const DirGraph& graph, std::string_view rel_type, std::string_view property);

// Sorted (type, properties): the recorded keys while the rebuild is pending, else the live ones.
std::vector<TypeProperties> list_unique_constraints(const DirGraph& graph);
// Sorted (type, property) of every required name of the schema, once each.
std::vector<TypeProperty> list_not_null_constraints(const DirGraph& graph);
std::vector<std::tuple<std::string, std::string, DeclaredType>> list_property_type_constraints(
    const DirGraph& graph);
std::vector<std::tuple<std::string, std::string, DeclaredType>> list_rel_property_type_constraints(
    const DirGraph& graph);

// Names the constraint, replacing an earlier target of the name.
void register_constraint_name(DirGraph& graph, std::string name, NamedConstraint target);
void forget_constraint_name(DirGraph& graph, std::string_view name);
// Removes every name whose constraint no longer exists.
void prune_constraint_names(DirGraph& graph);

// Removes the unique index stored under exactly this key and the key from the key list.
void remove_unique_declaration(DirGraph& graph, const TypeProperties& key);
// Each gives whether something was dropped.
[[nodiscard]] std::expected<bool, datatypes::InternerCollision> drop_unique_constraint(
    DirGraph& graph, std::string_view node_type, std::span<const std::string> properties);
bool drop_not_null_constraint(DirGraph& graph, std::string_view node_type, std::string_view property);
bool drop_property_type_constraint(DirGraph& graph, std::string_view node_type, std::string_view property);
bool drop_rel_not_null_constraint(DirGraph& graph, std::string_view rel_type, std::string_view property);
bool drop_rel_property_type_constraint(DirGraph& graph, std::string_view rel_type, std::string_view property);

// A constraint declaration as the DDL made or dropped it, for the write-ahead log.
struct ConstraintDeclaration {
  std::optional<std::string_view> name;
  std::string_view type_name;
  std::span<const std::string> properties;
  std::optional<DeclaredType> declared_type;
  ConstraintKind kind;
  EntityKind entity;
};
// Hands the declaration to the storage's journal (kept only by a journaling recording).
void note_constraint_declaration(storage::backend::GraphBackend& storage, const ConstraintDeclaration& declaration,
                                 bool created);

// Stores the violation, with its message, as the graph's last; gives the message.
std::string record_constraint_violation(DirGraph& graph, ConstraintViolation violation);

}  // namespace ombrel::graph::dir_graph
