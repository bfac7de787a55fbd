/*
 * Gathers a graph's declared constraints into one sorted list of records and gives each record a
 * name. The collector runs one helper per constraint source, and all of them append to the same
 * vector. The unique pass must come before the not-null pass, because it fills the set of pairs
 * that the not-null pass skips. Each record's name comes from a search of the registered names,
 * with a built descriptor as fallback.
 */
#include "ombrel/graph/introspection/constraint_listing.hpp"

#include <algorithm>
#include <functional>
#include <unordered_set>
#include <utility>

#include "ombrel/graph/dir_graph/constraints.hpp"

namespace ombrel::graph::introspection {

using constraints::ConstraintKind;
using constraints::DeclaredType;
using dir_graph::DirGraph;
using dir_graph::TypeProperty;

namespace {

// Multiplying the first hash by 31 makes the order of the pair matter, so a type and a property
// with swapped texts normally hash apart.
struct TypePropertyHash {
  std::size_t operator()(const TypeProperty& key) const {
    const std::hash<std::string> hash;
    return hash(key.first) * 31 + hash(key.second);
  }
};
using CoveredSet = std::unordered_set<TypeProperty, TypePropertyHash>;

ConstraintInfo constraint_record(const DirGraph& graph, ConstraintEntity entity, ConstraintKind kind, std::string type,
                                 std::vector<std::string> properties,
                                 std::optional<DeclaredType> property_type = std::nullopt) {
  // The name has to be worked out before the next line, which moves type and properties away.
  std::string name = constraint_name(graph, entity, type, properties);
  return {std::move(name), entity, kind, {std::move(type)}, std::move(properties), property_type};
}

// Unique constraints and node keys; the (type, property) pairs of every node key go into
// `covered`.
void add_unique_constraints(const DirGraph& graph, CoveredSet& covered, std::vector<ConstraintInfo>& out) {
  for (auto& [type, properties] : dir_graph::list_unique_constraints(graph)) {
    // The kind is looked up, and covered is filled, while type and properties still hold their
    // texts; the push_back below moves both out.
    const ConstraintKind kind = dir_graph::unique_kind_for(graph, type, properties);
    if (kind == ConstraintKind::NodeKey) {
      for (const std::string& property : properties) covered.emplace(type, property);
    }
    out.push_back(constraint_record(graph, ConstraintEntity::Node, kind, std::move(type), std::move(properties)));
  }
}

void add_not_null_constraints(const DirGraph& graph, const CoveredSet& covered, std::vector<ConstraintInfo>& out) {
  for (auto& key : dir_graph::list_not_null_constraints(graph)) {
    // A node key on Person over id and name has put (Person, id) and (Person, name) into covered,
    // so neither is listed again as a not-null constraint.
    if (covered.contains(key)) continue;
    // The comparison must come before the record is built, since that moves both halves of key. A
    // match turns the not-null entry into a node key with one property.
    const bool primary = dir_graph::primary_key_for(graph, key.first) == key.second;
    out.push_back(constraint_record(graph, ConstraintEntity::Node, primary ? ConstraintKind::NodeKey : ConstraintKind::NotNull,
                                    std::move(key.first), {std::move(key.second)}));
  }
}

// The declared list is taken by value so that its strings can be moved into the records instead of
// copied.
void add_property_types(const DirGraph& graph, ConstraintEntity entity,
                        std::vector<std::tuple<std::string, std::string, DeclaredType>> declared,
                        std::vector<ConstraintInfo>& out) {
  for (auto& [type, property, declared_type] : declared) {
    out.push_back(
        constraint_record(graph, entity, ConstraintKind::PropertyType, std::move(type), {std::move(property)}, declared_type));
  }
}

}  // namespace

std::string_view entity_text(ConstraintEntity entity) {
  return entity == ConstraintEntity::Node ? "NODE" : "RELATIONSHIP";
}

std::string_view constraint_type_text(const ConstraintInfo& constraint) {
  const bool node = constraint.entity == ConstraintEntity::Node;
  switch (constraint.kind) {
    case ConstraintKind::Unique: return node ? "UNIQUENESS" : "RELATIONSHIP_UNIQUENESS";
    case ConstraintKind::NotNull: return node ? "NODE_PROPERTY_EXISTENCE" : "RELATIONSHIP_PROPERTY_EXISTENCE";
    case ConstraintKind::NodeKey: return node ? "NODE_KEY" : "RELATIONSHIP_KEY";
    case ConstraintKind::PropertyType: return node ? "NODE_PROPERTY_TYPE" : "RELATIONSHIP_PROPERTY_TYPE";
  }
  // Reached only if kind holds a value outside the four enumerators, since each case above
  // returns.
  return "UNIQUENESS";
}

std::vector<ConstraintInfo> collect_constraints_structured(const DirGraph& graph) {
  std::vector<ConstraintInfo> out;
  CoveredSet covered;
  add_unique_constraints(graph, covered, out);
  add_not_null_constraints(graph, covered, out);
  add_property_types(graph, ConstraintEntity::Node, dir_graph::list_property_type_constraints(graph), out);
  // The graph is const here, so type and property are copied into the record. No covered check
  // applies, as that set holds node pairs only.
  for (const auto& [type, property] : graph.rel_ddl_not_null_constraints) {
    out.push_back(constraint_record(graph, ConstraintEntity::Relationship, ConstraintKind::NotNull, type, {property}));
  }
  add_property_types(graph, ConstraintEntity::Relationship, dir_graph::list_rel_property_type_constraints(graph), out);
  // Two constraints may share a name, so the type text breaks the tie. Entries equal in both keep
  // the order in which the passes above added them.
  std::ranges::stable_sort(out, [](const ConstraintInfo& a, const ConstraintInfo& b) {
    if (a.name != b.name) return a.name < b.name;
    return constraint_type_text(a) < constraint_type_text(b);
  });
  return out;
}

std::string constraint_name(const DirGraph& graph, ConstraintEntity entity, std::string_view type,
                            std::span<const std::string> properties) {
  // Both sides are normalized before they are compared, so a name registered for (b, a) also
  // matches a request for (a, b).
  const std::vector<std::string> wanted = constraints::normalize_properties(properties);
  const std::string* best = nullptr;
  for (const auto& [name, target] : graph.constraint_names) {
    if (target.entity != entity || target.node_type != type) continue;
    if (constraints::normalize_properties(target.properties) != wanted) continue;
    // Several names can match the same target. Keeping the smallest makes the answer independent
    // of the order in which the map is walked.
    if (best == nullptr || name < *best) best = &name;
  }
  // The fallback uses the properties as the caller gave them, not the normalized list.
  return best != nullptr ? *best : constraints::descriptor(type, properties);
}

}  // namespace ombrel::graph::introspection
