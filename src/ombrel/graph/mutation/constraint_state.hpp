#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ombrel/graph/constraints/constraint_kinds.hpp"
#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/storage/interned_key.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::mutation {

using datatypes::Value;

// A property rule: NOT NULL (no declared type) or PROPERTY TYPE (the declared type).
struct Rule {
  std::optional<constraints::DeclaredType> typed;
  friend bool operator==(const Rule&, const Rule&) = default;
};
// "Required", or "Typed(" the declared type's name ")".
std::string rule_text(const Rule& rule);

// A node or relationship that already breaks a rule.
struct InvalidValue {
  std::string owner_type;  // node type or relationship type
  std::string property;
  std::uint32_t element = 0;  // node or edge index
  bool created = false;       // made by the mutations being validated; never in a capture
  Value value;                // Null when missing
  constraints::EntityKind entity = constraints::EntityKind::Node;
  Rule rule;
  friend bool operator==(const InvalidValue&, const InvalidValue&) = default;
};
struct InvalidValueHash {
  std::size_t operator()(const InvalidValue& value) const;
};

// One unique key's values: (node type, property list, the values in key order).
struct ClaimKey {
  std::string node_type;
  std::vector<std::string> properties;
  std::vector<Value> values;
  friend bool operator==(const ClaimKey&, const ClaimKey&) = default;
};
struct ClaimKeyHash {
  std::size_t operator()(const ClaimKey& key) const;
};

// Relationship rules: NOT NULL (type, property) pairs and PROPERTY TYPE triples.
using RelRequired = std::vector<std::pair<std::string, std::string>>;
using RelTyped = std::vector<std::tuple<std::string, std::string, constraints::DeclaredType>>;

// Who holds which unique values, and what already breaks NOT NULL or PROPERTY TYPE, in one
// graph against its declared constraints. Owns copies of everything it holds.
struct ConstraintState {
  std::unordered_map<ClaimKey, std::set<std::uint32_t>, ClaimKeyHash> claims;  // occupants: node indices
  std::unordered_set<InvalidValue, InvalidValueHash> invalid;

  // One pass over the nodes and one over the relationships, each only when rules of its kind
  // are declared.
  static ConstraintState capture_all(const dir_graph::DirGraph& graph);
  // Adds what one relationship breaks of the relationship rules.
  void capture_edge_properties(std::uint32_t edge, const std::string& rel_type,
                               std::span<const std::pair<storage::InternedKey, Value>> properties,
                               const RelRequired& required, const RelTyped& typed,
                               const std::unordered_set<std::uint32_t>& created_edges);
};

// A node's property as the rules read it: the type's id and title aliases read as "id" and
// "title", "type" reads the type name; absent when missing.
std::optional<Value> capture_node(const dir_graph::DirGraph& graph, const std::string& node_type, std::uint32_t node,
                                  const std::string& property);

}  // namespace ombrel::graph::mutation
