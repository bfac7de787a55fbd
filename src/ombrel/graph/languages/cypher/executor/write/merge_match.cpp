#include "ombrel/graph/languages/cypher/executor/write/merge.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ombrel/datatypes/filtering.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/id_index.hpp"
#include "ombrel/graph/dir_graph/index_predicates.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/write/identity_fields.hpp"

namespace ombrel::graph::languages::cypher::executor::write {
namespace {

using datatypes::Kind;
using datatypes::Value;
using dir_graph::DirGraph;
using storage::InternedKey;
using Found = std::expected<std::optional<MergeMatch>, std::string>;

bool both_are(const Value& left, const Value& right, Kind kind) { return left.is(kind) && right.is(kind); }

// The id by strict equality (same kind); any other field must be present, non-null and equal as
// a filter compares it, lists and maps element by element.
bool field_matches(std::string_view name, const Value& expected, const std::optional<storage::CowValue>& field) {
  if (name == "id") return field && **field == expected;
  if (!field || (*field)->is_null() || expected.is_null()) return false;
  const Value& stored = **field;
  if (both_are(stored, expected, Kind::List) || both_are(stored, expected, Kind::Map)) {
    return datatypes::predicate_values_equal(stored, expected) == datatypes::Truth::True;
  }
  return datatypes::scalar_values_equal(stored, expected);
}

// Whether a node holds every expected property, its fields read by their canonical names.
class CandidateCheck {
 public:
  CandidateCheck(const DirGraph& graph, std::span<const ExpectedProperty> expected)
      : graph_(graph), expected_(expected) {
    keys_.reserve(expected.size());
    for (const auto& [name, value] : expected) keys_.push_back(InternedKey::from_name(name));
  }

  bool passes(std::uint32_t node) const {
    const auto view = graph_.backend.node_view(node);
    if (!view) return false;
    const auto type = view->node_type_str(graph_.interner);
    if (!type) return false;
    for (std::size_t i = 0; i < expected_.size(); ++i) {
      const auto& [name, value] = expected_[i];
      if (!field_matches(name, value, view->resolved_field(*type, name, keys_[i]))) return false;
    }
    return true;
  }

  std::optional<std::uint32_t> first_passing(std::span<const std::uint32_t> candidates) const {
    const auto found = std::ranges::find_if(candidates, [this](std::uint32_t node) { return passes(node); });
    if (found == candidates.end()) return std::nullopt;
    return *found;
  }

 private:
  const DirGraph& graph_;
  std::span<const ExpectedProperty> expected_;
  std::vector<InternedKey> keys_;  // of each expected name
};

// Nodes carrying the type only as a secondary label are missed by the type's own lookups.
bool used_as_secondary_label(const DirGraph& graph, std::string_view type) {
  return graph.has_secondary_labels && graph.secondary_labels.contains(InternedKey::from_name(type));
}

// The composite index's answer over the expected properties other than "title" and "name",
// sorted by name; none when fewer than two remain or no composite index answers.
std::optional<std::vector<std::uint32_t>> composite_candidates(const DirGraph& graph, std::string_view type,
                                                               std::span<const ExpectedProperty> expected) {
  std::vector<ExpectedProperty> keyed;
  for (const auto& property : expected) {
    if (property.first != "title" && property.first != "name") keyed.push_back(property);
  }
  if (keyed.size() < 2) return std::nullopt;
  std::ranges::sort(keyed, {}, &ExpectedProperty::first);
  std::vector<std::string> names;
  std::vector<Value> values;
  for (auto& [name, value] : keyed) {
    names.emplace_back(name);
    values.push_back(std::move(value));
  }
  return dir_graph::lookup_by_composite_predicate(graph, type, names, values);
}

// The first node of the type holding every expected property: through the id lookup for an
// expected id, else one equality or composite index, else the label scan.
std::optional<std::uint32_t> find_node(const DirGraph& graph, std::string_view type,
                                       std::span<const ExpectedProperty> expected) {
  const auto scope = graph.backend.begin_query();
  const CandidateCheck check(graph, expected);
  const auto scan = [&] { return check.first_passing(dir_graph::nodes_with_label(graph, type)); };
  if (expected.empty() || used_as_secondary_label(graph, type)) return scan();
  const auto id = std::ranges::find(expected, std::string_view("id"), &ExpectedProperty::first);
  if (id != expected.end()) {
    const auto node = dir_graph::lookup_by_id_normalized(graph, type, id->second);
    if (!node || (expected.size() > 1 && !check.passes(*node))) return std::nullopt;
    return node;
  }
  const auto candidates = expected.size() == 1
                              ? dir_graph::lookup_by_index(graph, type, expected[0].first, expected[0].second)
                              : composite_candidates(graph, type, expected);
  if (!candidates) return scan();
  return check.first_passing(*candidates);
}

bool is_live(const DirGraph& graph, std::uint32_t node) {
  const auto scope = graph.backend.begin_query();
  return graph.backend.node_view(node).has_value();
}

Found match_node(const DirGraph& graph, const CypherExecutor& executor, const ast::CreateNodePattern& pattern,
                 const ResultRow& row) {
  MergeMatch match;
  const std::uint32_t* bound = pattern.variable ? row.nodes.get(*pattern.variable) : nullptr;
  if (bound != nullptr && is_live(graph, *bound)) {
    match.nodes.insert(*pattern.variable, *bound);
    return match;
  }
  const std::string_view type = pattern.label ? std::string_view(*pattern.label) : "Node";
  const auto aliases = IdentityAliases::for_type(*graph.id_field_aliases, *graph.title_field_aliases, type);
  const auto expected = merge_expected_props(pattern.properties, aliases, executor, row);
  if (!expected) return std::unexpected(expected.error());
  const auto node = find_node(graph, type, *expected);
  if (!node) return std::nullopt;
  if (pattern.variable) match.nodes.insert(*pattern.variable, *node);
  return match;
}

// The position the row binds to a node element's variable; none for anything else.
std::optional<std::uint32_t> bound_endpoint(const ast::CreateElement& element, const ResultRow& row) {
  const auto* node = std::get_if<ast::CreateNodePattern>(&element.kind);
  if (node == nullptr || !node->variable) return std::nullopt;
  const std::uint32_t* bound = row.nodes.get(*node->variable);
  if (bound == nullptr) return std::nullopt;
  return *bound;
}

// The first outgoing edge of the source that reaches the target with the pattern's type.
Found match_relationship(const DirGraph& graph, const ast::CreatePattern& pattern, const ResultRow& row) {
  const auto left = bound_endpoint(pattern.elements[0], row);
  if (!left) return std::unexpected(std::string("MERGE path: source node must be bound by prior MATCH"));
  const auto right = bound_endpoint(pattern.elements[2], row);
  if (!right) return std::unexpected(std::string("MERGE path: target node must be bound by prior MATCH"));
  const auto* edge = std::get_if<ast::CreateEdgePattern>(&pattern.elements[1].kind);
  if (edge == nullptr) return std::unexpected(std::string("Expected edge in MERGE path pattern"));
  const bool outgoing = edge->direction == ast::CreateEdgeDirection::Outgoing;
  const std::uint32_t source = outgoing ? *left : *right;
  const std::uint32_t target = outgoing ? *right : *left;
  const InternedKey type = InternedKey::from_name(edge->connection_type);
  const auto scope = graph.backend.begin_query();
  for (const auto& stored : graph.backend.edges_directed(source, storage::Direction::Outgoing)) {
    if (stored.target != target || stored.conn_type != type) continue;
    MergeMatch match;
    if (edge->variable) {
      match.relationships.insert(*edge->variable, {.source = source, .target = target, .edge = stored.edge});
    }
    return match;
  }
  return std::nullopt;
}

}  // namespace

Found try_match_merge_pattern(const DirGraph& graph, const CypherExecutor& executor, const ast::CreatePattern& pattern,
                              const ResultRow& row) {
  switch (pattern.elements.size()) {
    case 1:
      if (const auto* node = std::get_if<ast::CreateNodePattern>(&pattern.elements[0].kind)) {
        return match_node(graph, executor, *node, row);
      }
      return std::unexpected(std::string("MERGE pattern must start with a node"));
    case 3:
      return match_relationship(graph, pattern, row);
    default:
      return std::unexpected(std::string("MERGE supports single-node or single-edge patterns only"));
  }
}

}  // namespace ombrel::graph::languages::cypher::executor::write
