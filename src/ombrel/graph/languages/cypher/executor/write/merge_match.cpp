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
#include "ombrel/graph/languages/cypher/executor/write/live_binding.hpp"
#include "ombrel/graph/languages/cypher/executor/write/merge_node_index.hpp"

namespace ombrel::graph::languages::cypher::executor::write {
namespace {

using datatypes::Kind;
using datatypes::Value;
using dir_graph::DirGraph;
using storage::InternedKey;
using Found = std::expected<std::vector<MergeMatch>, std::string>;
using Matched = std::expected<std::vector<std::uint32_t>, std::string>;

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

// Whether a node carries every label of a node pattern and holds every expected property, its
// fields read by their canonical names.
class CandidateCheck {
 public:
  CandidateCheck(const DirGraph& graph, const ast::CreateNodePattern& pattern,
                 std::span<const ExpectedProperty> expected)
      : graph_(graph), expected_(expected) {
    if (pattern.label) labels_.push_back(InternedKey::from_name(*pattern.label));
    for (const std::string& label : pattern.extra_labels) labels_.push_back(InternedKey::from_name(label));
    keys_.reserve(expected.size());
    for (const auto& [name, value] : expected) keys_.push_back(InternedKey::from_name(name));
  }

  bool passes(std::uint32_t node) const {
    const auto view = graph_.backend.node_view(node);
    if (!view) return false;
    const auto type = view->node_type_str(graph_.interner);
    if (!type) return false;
    for (const InternedKey label : labels_) {
      if (!dir_graph::node_has_label(graph_, node, label)) return false;
    }
    for (std::size_t i = 0; i < expected_.size(); ++i) {
      const auto& [name, value] = expected_[i];
      if (!field_matches(name, value, view->resolved_field(*type, name, keys_[i]))) return false;
    }
    return true;
  }

  std::vector<std::uint32_t> passing(std::span<const std::uint32_t> candidates) const {
    std::vector<std::uint32_t> found;
    for (const std::uint32_t node : candidates) {
      if (passes(node)) found.push_back(node);
    }
    return found;
  }

 private:
  const DirGraph& graph_;
  std::span<const ExpectedProperty> expected_;
  std::vector<InternedKey> labels_;  // the pattern's labels, the first included
  std::vector<InternedKey> keys_;    // of each expected name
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

std::vector<std::uint32_t> every_node(const DirGraph& graph) {
  std::vector<std::uint32_t> nodes;
  for (const std::uint32_t node : graph.backend.node_indices()) nodes.push_back(node);
  return nodes;
}

// What unbound node elements are looked up with: `index` may be null.
struct NodeLookup {
  const DirGraph& graph;
  const CypherExecutor& executor;
  MergeNodeIndex* index;
};

// Every node of the type holding every expected property: through the id lookup for an
// expected id, else one equality or composite index, else the transient index's candidates or
// the label scan. A pattern without a label looks at every node.
std::vector<std::uint32_t> find_nodes(const DirGraph& graph, const ast::CreateNodePattern& pattern,
                                      std::span<const ExpectedProperty> expected, MergeNodeIndex* index) {
  const auto scope = graph.backend.begin_query();
  const CandidateCheck check(graph, pattern, expected);
  if (!pattern.label) return check.passing(every_node(graph));
  const std::string_view type = *pattern.label;
  const auto scan = [&] { return check.passing(dir_graph::nodes_with_label(graph, type)); };
  if (expected.empty() || used_as_secondary_label(graph, type)) return scan();
  const auto id = std::ranges::find(expected, std::string_view("id"), &ExpectedProperty::first);
  if (id != expected.end()) {
    const auto node = dir_graph::lookup_by_id_normalized(graph, type, id->second);
    if (!node) return {};
    // The id lookup alone matches an integral float id; other properties are compared strictly.
    if (expected.size() == 1) return CandidateCheck(graph, pattern, {}).passing(std::span(&*node, 1));
    return check.passing(std::span(&*node, 1));
  }
  const auto candidates = expected.size() == 1
                              ? dir_graph::lookup_by_index(graph, type, expected[0].first, expected[0].second)
                              : composite_candidates(graph, type, expected);
  if (candidates) return check.passing(*candidates);
  if (index == nullptr) return scan();
  const auto keyed = index->candidates(graph, type, expected);
  return keyed ? check.passing(*keyed) : scan();
}

// The nodes an unbound node element matches, with their expected properties evaluated on the row.
Matched node_candidates(const NodeLookup& lookup, const ast::CreateNodePattern& pattern, const ResultRow& row) {
  const std::string_view type = pattern.label ? std::string_view(*pattern.label) : "Node";
  const auto aliases =
      IdentityAliases::for_type(*lookup.graph.id_field_aliases, *lookup.graph.title_field_aliases, type);
  const auto expected = merge_expected_props(pattern.properties, aliases, lookup.executor, row);
  if (!expected) return std::unexpected(expected.error());
  return find_nodes(lookup.graph, pattern, *expected, lookup.index);
}

// The bound node, or every node the element matches.
Matched endpoint_candidates(const NodeLookup& lookup, const ast::CreateNodePattern& pattern, const ResultRow& row) {
  const auto bound = live_bound_node(lookup.graph, pattern.variable, row);
  if (!bound) return std::unexpected(bound.error());
  if (*bound) return std::vector<std::uint32_t>{**bound};
  return node_candidates(lookup, pattern, row);
}

Found match_node(const NodeLookup& lookup, const ast::CreateNodePattern& pattern, const ResultRow& row) {
  const auto nodes = endpoint_candidates(lookup, pattern, row);
  if (!nodes) return std::unexpected(nodes.error());
  std::vector<MergeMatch> matches(nodes->size());
  if (!pattern.variable) return matches;
  for (std::size_t i = 0; i < nodes->size(); ++i) matches[i].nodes.insert(*pattern.variable, (*nodes)[i]);
  return matches;
}

// Whether a stored relationship holds every expected property, compared as node fields are.
bool edge_matches(const storage::GraphEdgeRef& stored, std::span<const ExpectedProperty> expected) {
  if (expected.empty()) return true;
  const dir_graph::EdgeData* record = stored.record();
  if (record == nullptr) return false;
  const auto pairs = record->properties.pairs();
  return std::ranges::all_of(expected, [&](const ExpectedProperty& property) {
    const InternedKey key = InternedKey::from_name(property.first);
    const auto held = std::ranges::find(pairs, key, &storage::KeyValue::first);
    if (held == pairs.end()) return false;
    return field_matches(property.first, property.second, storage::CowValue::borrowed(held->second));
  });
}

// The relationship element of a three-element pattern with its two end nodes.
struct PathShape {
  const ast::CreateNodePattern& left;
  const ast::CreateEdgePattern& edge;
  const ast::CreateNodePattern& right;
};

std::expected<PathShape, std::string> path_shape(const ast::CreatePattern& pattern) {
  const auto* left = std::get_if<ast::CreateNodePattern>(&pattern.elements[0].kind);
  if (left == nullptr) return std::unexpected(std::string("MERGE path: source node must be bound by prior MATCH"));
  const auto* right = std::get_if<ast::CreateNodePattern>(&pattern.elements[2].kind);
  if (right == nullptr) return std::unexpected(std::string("MERGE path: target node must be bound by prior MATCH"));
  const auto* edge = std::get_if<ast::CreateEdgePattern>(&pattern.elements[1].kind);
  if (edge == nullptr) return std::unexpected(std::string("Expected edge in MERGE path pattern"));
  return PathShape{.left = *left, .edge = *edge, .right = *right};
}

// Walks the relationships of the bound end that have the pattern's type and properties and
// whose other end is one of `others`, and binds each as a match.
class RelationshipWalk {
 public:
  RelationshipWalk(const DirGraph& graph, const PathShape& shape, std::span<const ExpectedProperty> expected)
      : graph_(graph), shape_(shape), expected_(expected), type_(InternedKey::from_name(shape.edge.connection_type)) {}

  // `from` is the bound node of the left end when `from_left`, else of the right end.
  std::vector<MergeMatch> matches(std::uint32_t from, bool from_left, std::span<const std::uint32_t> others) const {
    const bool outgoing = (shape_.edge.direction == ast::CreateEdgeDirection::Outgoing) == from_left;
    std::vector<MergeMatch> found;
    const auto scope = graph_.backend.begin_query();
    const auto direction = outgoing ? storage::Direction::Outgoing : storage::Direction::Incoming;
    for (const auto& stored : graph_.backend.edges_directed(from, direction)) {
      const std::uint32_t other = outgoing ? stored.target : stored.source;
      if (stored.conn_type != type_ || std::ranges::find(others, other) == others.end()) continue;
      if (!edge_matches(stored, expected_)) continue;
      found.push_back(bind(stored, from_left ? from : other, from_left ? other : from));
    }
    return found;
  }

 private:
  MergeMatch bind(const storage::GraphEdgeRef& stored, std::uint32_t left, std::uint32_t right) const {
    MergeMatch match;
    if (shape_.left.variable) match.nodes.insert(*shape_.left.variable, left);
    if (shape_.right.variable) match.nodes.insert(*shape_.right.variable, right);
    if (shape_.edge.variable) {
      match.relationships.insert(*shape_.edge.variable,
                                 {.source = stored.source, .target = stored.target, .edge = stored.edge});
    }
    return match;
  }

  const DirGraph& graph_;
  const PathShape& shape_;
  std::span<const ExpectedProperty> expected_;
  InternedKey type_;
};

// Every relationship of the pattern's type and properties between the bound end and a node the
// other end matches (the other end's node when it is bound too). At least one end must be bound.
Found match_relationship(const NodeLookup& lookup, const ast::CreatePattern& pattern, const ResultRow& row) {
  const DirGraph& graph = lookup.graph;
  const auto shape = path_shape(pattern);
  if (!shape) return std::unexpected(shape.error());
  const auto left = live_bound_node(graph, shape->left.variable, row);
  if (!left) return std::unexpected(left.error());
  const auto right = live_bound_node(graph, shape->right.variable, row);
  if (!right) return std::unexpected(right.error());
  if (!*left && !*right) return std::unexpected(std::string("MERGE path: source node must be bound by prior MATCH"));
  const auto expected = merge_expected_props(shape->edge.properties, IdentityAliases{}, lookup.executor, row);
  if (!expected) return std::unexpected(expected.error());
  const bool from_left = left->has_value();
  const auto others = endpoint_candidates(lookup, from_left ? shape->right : shape->left, row);
  if (!others) return std::unexpected(others.error());
  const RelationshipWalk walk(graph, *shape, *expected);
  return walk.matches(from_left ? **left : **right, from_left, *others);
}

}  // namespace

Found try_match_merge_pattern(const DirGraph& graph, const CypherExecutor& executor, const ast::CreatePattern& pattern,
                              const ResultRow& row, MergeNodeIndex* index) {
  const NodeLookup lookup{.graph = graph, .executor = executor, .index = index};
  switch (pattern.elements.size()) {
    case 1:
      if (const auto* node = std::get_if<ast::CreateNodePattern>(&pattern.elements[0].kind)) {
        return match_node(lookup, *node, row);
      }
      return std::unexpected(std::string("MERGE pattern must start with a node"));
    case 3:
      return match_relationship(lookup, pattern, row);
    default:
      return std::unexpected(std::string("MERGE supports single-node or single-edge patterns only"));
  }
}

}  // namespace ombrel::graph::languages::cypher::executor::write
