#include "ombrel/graph/mutation/constraint_state.hpp"

#include <fmt/format.h>

#include "ombrel/datatypes/value_hash.hpp"
#include "ombrel/graph/dir_graph/constraints.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/storage/backend/live_edges.hpp"

namespace ombrel::graph::mutation {
namespace {

using constraints::DeclaredType;
using constraints::EntityKind;
using dir_graph::DirGraph;

struct NodeRules {
  std::vector<std::vector<std::string>> uniques;
  std::vector<std::string> required;
  std::vector<std::pair<std::string, DeclaredType>> typed;
};
using RulesByType = std::unordered_map<std::string, NodeRules>;

RulesByType node_rules(const DirGraph& graph) {
  RulesByType rules;
  for (auto& [type, properties] : dir_graph::list_unique_constraints(graph)) rules[type].uniques.push_back(properties);
  for (const std::string& type : graph.get_node_types()) {
    if (dir_graph::primary_key_for(graph, type) == "id") rules[type].uniques.push_back({"id"});
  }
  for (auto& [type, property] : dir_graph::list_not_null_constraints(graph)) rules[type].required.push_back(property);
  for (auto& [type, property, declared] : dir_graph::list_property_type_constraints(graph)) {
    rules[type].typed.emplace_back(property, declared);
  }
  return rules;
}

void hash_text(datatypes::FastHasher& hasher, std::string_view text) {
  hasher.write_usize(text.size());
  hasher.write_bytes(text);
}

void capture_node_rules(const DirGraph& graph, const std::string& type, std::uint32_t node, const NodeRules& rules,
                        ConstraintState& state) {
  for (const auto& properties : rules.uniques) {
    std::vector<Value> values;
    for (const std::string& property : properties) {
      auto value = capture_node(graph, type, node, property);
      if (!value.has_value() || value->is_null()) break;
      values.push_back(std::move(*value));
    }
    if (values.size() == properties.size()) state.claims[ClaimKey{type, properties, std::move(values)}].insert(node);
  }
  const auto provisional = capture_node(graph, type, node, "_provisional");
  if (!(provisional.has_value() && provisional->is(datatypes::Kind::Boolean) && provisional->as_boolean())) {
    for (const std::string& property : rules.required) {
      if (property == "type") continue;
      const auto value = capture_node(graph, type, node, property);
      if (!value.has_value() || value->is_null()) {
        state.invalid.insert({type, property, node, false, Value::null(), EntityKind::Node, Rule{}});
      }
    }
  }
  for (const auto& [property, declared] : rules.typed) {
    auto value = capture_node(graph, type, node, property);
    if (!value.has_value() || value->is_null() || constraints::accepts(declared, value->kind())) continue;
    state.invalid.insert({type, property, node, false, std::move(*value), EntityKind::Node, Rule{declared}});
  }
}

void capture_nodes(const DirGraph& graph, ConstraintState& state) {
  const RulesByType rules = node_rules(graph);
  if (rules.empty()) return;
  const auto scope = graph.backend.begin_query();
  for (const std::uint32_t node : graph.backend.node_indices()) {
    const auto type_key = graph.backend.node_type_of(node);
    if (!type_key.has_value()) continue;
    const auto name = graph.interner.try_resolve(*type_key);
    if (!name.has_value()) continue;  // cannot happen in a consistent graph
    const auto found = rules.find(std::string(*name));
    if (found != rules.end()) capture_node_rules(graph, found->first, node, found->second, state);
  }
}

void capture_edges(const DirGraph& graph, ConstraintState& state) {
  RelRequired required(graph.rel_ddl_not_null_constraints.begin(), graph.rel_ddl_not_null_constraints.end());
  const RelTyped typed = dir_graph::list_rel_property_type_constraints(graph);
  if (required.empty() && typed.empty()) return;
  const std::unordered_set<std::uint32_t> created;
  const auto scope = graph.backend.begin_query();
  storage::backend::for_each_live_edge(graph.backend, [&](std::uint32_t edge, const dir_graph::EdgeData& record) {
    const auto name = graph.interner.try_resolve(record.conn_type);
    if (!name.has_value()) return;
    state.capture_edge_properties(edge, std::string(*name), record.properties.pairs(), required, typed, created);
  });
}

}  // namespace

std::string rule_text(const Rule& rule) {
  if (!rule.typed.has_value()) return "Required";
  return fmt::format("Typed({})", constraints::json_name(*rule.typed));
}

std::size_t InvalidValueHash::operator()(const InvalidValue& value) const {
  datatypes::FastHasher hasher;
  hash_text(hasher, value.owner_type);
  hash_text(hasher, value.property);
  hasher.write_u32(value.element);
  hasher.write_u8(static_cast<std::uint8_t>(value.entity));
  return hasher.finish();
}

std::size_t ClaimKeyHash::operator()(const ClaimKey& key) const {
  datatypes::FastHasher hasher;
  hash_text(hasher, key.node_type);
  for (const std::string& property : key.properties) hash_text(hasher, property);
  datatypes::hash_values(hasher, key.values);
  return hasher.finish();
}

std::optional<Value> capture_node(const DirGraph& graph, const std::string& node_type, std::uint32_t node,
                                  const std::string& property) {
  const std::string_view name = graph.resolve_alias(node_type, property);
  if (name == "title") return graph.backend.get_node_title(node);
  if (name == "type") return Value::string(node_type);
  if (name == "id") return graph.backend.get_node_id(node);
  return graph.backend.get_node_property(node, storage::InternedKey::from_name(name));
}

ConstraintState ConstraintState::capture_all(const DirGraph& graph) {
  ConstraintState state;
  capture_nodes(graph, state);
  capture_edges(graph, state);
  return state;
}

void ConstraintState::capture_edge_properties(std::uint32_t edge, const std::string& rel_type,
                                              std::span<const std::pair<storage::InternedKey, Value>> properties,
                                              const RelRequired& required, const RelTyped& typed,
                                              const std::unordered_set<std::uint32_t>& created_edges) {
  const bool created = created_edges.contains(edge);
  const auto find = [&](const std::string& property) -> const Value* {
    const auto key = storage::InternedKey::from_name(property);
    for (const auto& [k, value] : properties) {
      if (k == key) return &value;
    }
    return nullptr;
  };
  for (const auto& [type, property] : required) {
    if (type != rel_type) continue;
    const Value* value = find(property);
    if (value == nullptr || value->is_null()) {
      invalid.insert({rel_type, property, edge, created, Value::null(), EntityKind::Relationship, Rule{}});
    }
  }
  for (const auto& [type, property, declared] : typed) {
    if (type != rel_type) continue;
    const Value* value = find(property);
    if (value == nullptr || value->is_null() || constraints::accepts(declared, value->kind())) continue;
    invalid.insert({rel_type, property, edge, created, *value, EntityKind::Relationship, Rule{declared}});
  }
}

}  // namespace ombrel::graph::mutation
