#include "ombrel/graph/dir_graph/write_planning.hpp"

#include <algorithm>
#include <unordered_map>

#include "ombrel/graph/dir_graph/indexes.hpp"

namespace ombrel::graph::dir_graph {

namespace {

constexpr std::string_view kProvisional = "_provisional";

// The usable (present, non-null) values of the names.
PresentValues read_snapshot(const DirGraph& graph, std::string_view node_type, std::span<const std::string> names,
                            std::uint32_t node) {
  PresentValues snapshot;
  snapshot.reserve(names.size());
  for (const std::string& name : names) {
    auto value = read_field(graph, field_reader(graph, node_type, name), node);
    if (value.has_value() && !value->is_null()) snapshot.emplace(name, std::move(*value));
  }
  return snapshot;
}

std::optional<UniqueClaim> claim_of(const TypeProperties& key, const PresentValues& snapshot) {
  UniqueClaim claim{key.first, key.second, {}};
  for (const std::string& property : key.second) {
    const auto found = snapshot.find(property);
    if (found == snapshot.end()) return std::nullopt;
    claim.values.push_back(found->second);
  }
  return claim;
}

template <class Map>
auto type_keys(Map& map, std::string_view node_type) {
  std::vector<typename Map::key_type> keys;
  for (const auto& [key, index] : map) {
    if (key.first == node_type) keys.push_back(key);
  }
  return keys;
}

std::expected<PropertyWritePlan, ConstraintViolation> refuse(DirGraph& graph, ConstraintViolation violation) {
  record_constraint_violation(graph, violation);
  return std::unexpected(std::move(violation));
}

}  // namespace

std::optional<ConstraintViolation> presence_violation(const DirGraph& graph, std::string_view node_type,
                                                      const PresentValues& present) {
  const std::vector<std::string> required = required_fields_for(graph, node_type);
  std::optional<std::string> primary = primary_key_for(graph, node_type);
  if (primary.has_value() && std::find(required.begin(), required.end(), *primary) != required.end()) primary.reset();
  if (required.empty() && !primary.has_value()) return std::nullopt;
  if (const auto provisional = present.find(std::string(kProvisional));
      provisional != present.end() && provisional->second.is(datatypes::Kind::Boolean) &&
      provisional->second.as_boolean()) {
    return std::nullopt;
  }
  for (const std::string& name : required) {
    if (name != "type" && !present.contains(name)) {
      return ConstraintViolation::missing(ConstraintKind::NotNull, node_type, name);
    }
  }
  if (primary.has_value() && *primary != "type" && !present.contains(*primary)) {
    return ConstraintViolation::missing(ConstraintKind::NodeKey, node_type, *primary);
  }
  return std::nullopt;
}

std::vector<UniqueClaim> unique_claims_of(const DirGraph& graph, std::string_view node_type,
                                         const PresentValues& present) {
  std::vector<UniqueClaim> claims;
  for (const auto& key : type_keys(graph.unique_indices, node_type)) {
    if (auto claim = claim_of(key, present)) claims.push_back(std::move(*claim));
  }
  return claims;
}

std::expected<PropertyWritePlan, ConstraintViolation> plan_property_write(DirGraph& graph,
                                                                           std::string_view node_type,
                                                                           std::uint32_t node,
                                                                           std::string_view property,
                                                                           const std::optional<Value>& value) {
  const bool writes = value.has_value() && !value->is_null();
  if (value.has_value() && !graph.ddl_property_type_constraints.empty()) {
    if (const auto declared = property_type_for(graph.ddl_property_type_constraints, node_type, property)) {
      if (auto violation = type_violation(*declared, node_type, property, value->kind())) {
        return refuse(graph, std::move(*violation));
      }
    }
  }
  const auto unique_keys = type_keys(graph.unique_indices, node_type);
  std::vector<std::string> names;
  for (const auto& key : unique_keys) names.insert(names.end(), key.second.begin(), key.second.end());
  for (std::string& name : required_property_names(graph, node_type)) names.push_back(std::move(name));
  if (names.empty()) return PropertyWritePlan{};
  names.emplace_back(kProvisional);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());

  const PresentValues before = read_snapshot(graph, node_type, names, node);
  PresentValues after = before;
  if (writes) {
    after.insert_or_assign(std::string(property), *value);
  } else {
    after.erase(std::string(property));
  }
  if (auto violation = presence_violation(graph, node_type, after)) return refuse(graph, std::move(*violation));
  PropertyWritePlan plan;
  for (const auto& key : unique_keys) {
    if (auto claim = claim_of(key, before)) plan.old_claims.push_back(std::move(*claim));
    if (auto claim = claim_of(key, after)) plan.new_claims.push_back(std::move(*claim));
  }
  if (auto violation = check_unique_claims(graph, plan.new_claims, true, node)) {
    std::get<constraints::Duplicate>(violation->failure).by_set = true;
    return refuse(graph, std::move(*violation));
  }
  return plan;
}

void apply_property_write_plan(DirGraph& graph, const PropertyWritePlan& plan, std::uint32_t node) {
  release_unique_claims(graph, plan.old_claims, node);
  if (graph.unique_indices.empty()) return;
  for (const UniqueClaim& claim : plan.new_claims) {
    const auto index = graph.unique_indices.find(TypeProperties{claim.node_type, claim.properties});
    if (index != graph.unique_indices.end()) index->second.insert_or_assign(claim.values, node);
  }
}

void release_unique_claims(DirGraph& graph, std::span<const UniqueClaim> claims, std::uint32_t node) {
  if (claims.empty() || graph.unique_indices.empty()) return;
  for (const UniqueClaim& claim : claims) {
    const auto index = graph.unique_indices.find(TypeProperties{claim.node_type, claim.properties});
    if (index == graph.unique_indices.end()) continue;
    const auto held = index->second.find(claim.values);
    if (held != index->second.end() && held->second == node) index->second.erase(held);
  }
}

std::optional<ConstraintViolation> check_unique_claims(const DirGraph& graph, std::span<const UniqueClaim> claims,
                                                       bool self_allowed, std::uint32_t node) {
  if (claims.empty() || graph.unique_indices.empty()) return std::nullopt;
  for (const UniqueClaim& claim : claims) {
    const auto index = graph.unique_indices.find(TypeProperties{claim.node_type, claim.properties});
    if (index == graph.unique_indices.end()) continue;
    const auto held = index->second.find(claim.values);
    if (held == index->second.end() || (self_allowed && held->second == node)) continue;
    return ConstraintViolation{unique_kind_for(graph, claim.node_type, claim.properties), EntityKind::Node,
                               claim.node_type, claim.properties, constraints::Duplicate{claim.values}};
  }
  return std::nullopt;
}

std::vector<UniqueClaim> stored_unique_claims(const DirGraph& graph, std::string_view node_type, std::uint32_t node) {
  const auto keys = type_keys(graph.unique_indices, node_type);
  std::vector<std::string> names;
  for (const auto& key : keys) names.insert(names.end(), key.second.begin(), key.second.end());
  if (names.empty()) return {};
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  const PresentValues stored = read_snapshot(graph, node_type, names, node);
  std::vector<UniqueClaim> claims;
  for (const auto& key : keys) {
    if (auto claim = claim_of(key, stored)) claims.push_back(std::move(*claim));
  }
  return claims;
}

std::optional<ConstraintViolation> type_violation(DeclaredType declared, std::string_view node_type,
                                                  std::string_view property, datatypes::Kind kind) {
  if (constraints::accepts(declared, kind)) return std::nullopt;
  return ConstraintViolation::type_mismatch(node_type, property, constraints::ddl_name(declared),
                                            constraints::write_time_type_name(kind));
}

}  // namespace ombrel::graph::dir_graph
