#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/graph/constraints/constraint_kinds.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // used by reference only
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::introspection {

using ConstraintEntity = constraints::EntityKind;

// One declared constraint, its texts owned.
struct ConstraintInfo {
  std::string name;
  ConstraintEntity entity = ConstraintEntity::Node;
  constraints::ConstraintKind kind = constraints::ConstraintKind::Unique;
  std::vector<std::string> labels_or_types;  // the one node or relationship type
  std::vector<std::string> properties;       // in the order the declaration records them
  std::optional<constraints::DeclaredType> property_type;  // PropertyType constraints only
  friend bool operator==(const ConstraintInfo&, const ConstraintInfo&) = default;
};

// "NODE" or "RELATIONSHIP".
std::string_view entity_text(ConstraintEntity entity);
// "UNIQUENESS", "NODE_PROPERTY_EXISTENCE", "NODE_KEY" or "NODE_PROPERTY_TYPE"; on a
// relationship "RELATIONSHIP_UNIQUENESS", "RELATIONSHIP_PROPERTY_EXISTENCE", "RELATIONSHIP_KEY"
// or "RELATIONSHIP_PROPERTY_TYPE".
std::string_view constraint_type_text(const ConstraintInfo& constraint);

// Every declared constraint: unique ones (a node key where the properties are the primary
// key or all required), not-null ones not covered by a node key (a node key on the primary key
// alone), node property types, relationship not-null and property types; by name in byte
// order, equal names by type text. Only reads; never fails.
std::vector<ConstraintInfo> collect_constraints_structured(const dir_graph::DirGraph& graph);

// The byte-wise smallest registered name whose target has this entity, type and properties
// (in any order, duplicates ignored), whatever its kind; else "{type}.{property}", or
// "{type}.({p1}, {p2}, ...)" in the given order.
std::string constraint_name(const dir_graph::DirGraph& graph, ConstraintEntity entity, std::string_view type,
                            std::span<const std::string> properties);

}  // namespace ombrel::graph::introspection
