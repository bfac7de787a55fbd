/*
 * Replaces a leading MATCH of one small pattern and the RETURN that counts over it with a single
 * counting clause, so no rows are matched one by one. The two fusing passes share a path:
 * count_shape accepts the first two clauses, a fuse function either builds the replacement or
 * declines with nullopt, and replace_shape swaps it in. A declined query stays as it was. A
 * separate pass turns counts of variables that cannot be Null into count(*), the form accepted by
 * every count test here.
 */
#include "ombrel/graph/languages/cypher/planner/fusion/count.hpp"

#include <algorithm>
#include <unordered_set>
#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/id_index.hpp"
#include "ombrel/graph/dir_graph/type_metadata.hpp"
#include "ombrel/graph/languages/cypher/executor/expression_text.hpp"
#include "ombrel/graph/languages/cypher/planner/fusion/fusion_guards.hpp"

namespace ombrel::graph::languages::cypher::planner::fusion::count {

namespace pm = core::pattern_matching;
using E = ast::Expression;

// A variable that the pattern always binds is never Null, so counting it equals counting rows and
// both forms are accepted alike. DISTINCT is refused because it may give a smaller number. An
// absent `variable` equals no name, which leaves only `*` for an unnamed element.
bool is_count_of_var_or_star(const E& expr, const std::optional<std::string>& variable) {
  const E::FunctionCall* call = call_named(expr, "count");
  if (call == nullptr || call->distinct || call->args.size() != 1) return false;
  const std::string* name = bare_variable(call->args[0]);
  return is_star(call->args[0]) || (name != nullptr && variable == *name);
}

bool is_labels_call(const E& expr, const std::optional<std::string>& variable) {
  const E::FunctionCall* call = call_named(expr, "labels");
  if (call == nullptr || call->args.size() != 1) return false;
  const std::string* name = bare_variable(call->args[0]);
  return name != nullptr && variable == *name;
}

namespace {

// These property names stand for the node's type only while no stored property uses the same name;
// identify_type_count_pair skips this test when type_shadowing is set.
bool is_type_property(const E& expr, const std::optional<std::string>& variable) {
  const auto* access = std::get_if<E::PropertyAccess>(&expr.kind);
  return access != nullptr && variable == access->variable &&
         (access->property == "type" || access->property == "label" || access->property == "node_type");
}

bool is_type_call(const E& expr, const std::optional<std::string>& variable) {
  const E::FunctionCall* call = call_named(expr, "type");
  if (call == nullptr || call->args.size() != 1) return false;
  const std::string* name = bare_variable(call->args[0]);
  return name != nullptr && variable == *name;
}

// Tries both orders and returns positions, key first: `RETURN labels(n), count(n)` gives {0, 1}
// and `RETURN count(n), labels(n)` gives {1, 0}. Two keys or two counts give none.
template <class IsKey, class IsCount>
std::optional<KeyAndCount> key_and_count(const ast::ReturnItem& first, const ast::ReturnItem& second, IsKey is_key,
                                         IsCount is_count) {
  if (is_key(first.expression) && is_count(second.expression)) return KeyAndCount{0, 1};
  if (is_key(second.expression) && is_count(first.expression)) return KeyAndCount{1, 0};
  return std::nullopt;
}

}  // namespace

std::optional<KeyAndCount> identify_type_count_pair(const ast::ReturnItem& first, const ast::ReturnItem& second,
                                                    const std::optional<std::string>& variable, bool secondary_labels,
                                                    bool type_shadowing) {
  const auto is_key = [&](const E& expr) {
    // Each key form has its own obstacle. A stored property may shadow `n.type`, and with
    // secondary labels labels(n) can hold more than the type, so grouping by type would merge rows
    // that belong to different groups. One obstacle does not rule out the other form.
    return (!type_shadowing && is_type_property(expr, variable)) || (!secondary_labels && is_labels_call(expr, variable));
  };
  const auto is_count = [&](const E& expr) { return is_count_of_var_or_star(expr, variable); };
  return key_and_count(first, second, is_key, is_count);
}

std::optional<KeyAndCount> identify_edge_type_count_pair(const ast::ReturnItem& first, const ast::ReturnItem& second,
                                                         const std::optional<std::string>& variable) {
  // An unnamed relationship cannot be the argument of type(), so no key is possible.
  if (!variable) return std::nullopt;
  const auto is_key = [&](const E& expr) { return is_type_call(expr, variable); };
  const auto is_count = [&](const E& expr) { return is_count_of_var_or_star(expr, variable); };
  return key_and_count(first, second, is_key, is_count);
}

std::optional<std::vector<std::string>> disjoint_alternation_branches(const dir_graph::DirGraph& graph,
                                                                      const std::vector<std::string>& labels) {
  std::vector<std::string> branches;
  for (const std::string& label : labels) {
    // Keeps the first occurrence of each label: `A|B|A` becomes {A, B}. Adding up the branches
    // with A listed twice would count its nodes twice.
    if (std::ranges::find(branches, label) == branches.end()) branches.push_back(label);
  }
  const auto secondary = [&](const std::string& label) {
    return graph.secondary_labels.contains(storage::InternedKey::from_name(label));
  };
  // The branch counts may be summed only if no node is in two branches. A node of type A that also
  // carries B as a secondary label would be counted under both, so one such label among the
  // branches declines the whole union. Labels used only as types stay disjoint.
  if (branches.empty() || (graph.has_secondary_labels && std::ranges::any_of(branches, secondary))) return std::nullopt;
  return branches;
}

// Chooses the clause by label and item count: no label gives a total or a count per type, one
// label gives the count of that type, and alternatives give a union. Property tests and extra
// labels are declined at the start, since they would select only part of a type.
std::optional<ast::Clause> fuse_single_node_count(const pm::NodePattern& node, const std::vector<ast::ReturnItem>& items,
                                                  bool secondary_labels, const dir_graph::DirGraph& graph) {
  // A parameter label is only known when the query runs; its "$name" is no type to count.
  if (node.properties || !node.extra_labels.empty() || !node.label_params.empty()) return std::nullopt;
  if (!node.node_type) {
    if (items.size() == 1 && is_count_of_var_or_star(items[0].expression, node.variable)) {
      return ast::Clause{ast::FusedCountAll{executor::return_item_column_name(items[0])}};
    }
    if (items.size() != 2) return std::nullopt;
    // With two items the only accepted form is a type key beside a count; `pair` holds their
    // positions, so the column names follow the items whichever was written first.
    const auto pair = identify_type_count_pair(items[0], items[1], node.variable, secondary_labels,
                                               dir_graph::has_type_shadowing_property(graph));
    if (!pair) return std::nullopt;
    const ast::ReturnItem& key = items[pair->first];
    return ast::Clause{ast::FusedCountByType{executor::return_item_column_name(key),
                                             executor::return_item_column_name(items[pair->second]),
                                             is_labels_call(key.expression, node.variable)}};
  }
  // Once a label is given, only a lone count qualifies; a type key beside it is declined.
  if (items.size() != 1 || !is_count_of_var_or_star(items[0].expression, node.variable)) return std::nullopt;
  const std::string alias = executor::return_item_column_name(items[0]);
  // When alternatives are present, their list decides what is counted, not node_type alone.
  if (!node.alt_labels) return ast::Clause{ast::FusedCountTypedNode{*node.node_type, alias}};
  auto labels = disjoint_alternation_branches(graph, *node.alt_labels);
  if (!labels) return std::nullopt;
  return ast::Clause{ast::FusedCountLabelUnion{std::move(*labels), alias}};
}

}  // namespace ombrel::graph::languages::cypher::planner::fusion::count

namespace ombrel::graph::languages::cypher::planner {

namespace {

namespace pm = core::pattern_matching;
using E = ast::Expression;
using namespace fusion::count;
using NameSet = std::unordered_set<std::string>;

// Folds ASCII letters of `text` only, independent of locale; `lower` must already be in lower
// case, or nothing containing its capitals can match.
bool lower_equals(std::string_view text, std::string_view lower) {
  return std::ranges::equal(text, lower, [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
}

// Rewrites count(n) to count(*) for a name bound by a MATCH, which has a value in every row. A
// name that an OPTIONAL MATCH also mentions is left alone, because count(n) skips Null while
// count(*) counts the row.
void count_bound_variable_as_star(ast::ReturnClause& ret, const NameSet& bound, const NameSet& optional) {
  if (ret.distinct || ret.having || ret.items.size() != 1) return;
  ast::ReturnItem& item = ret.items[0];
  auto* call = std::get_if<E::FunctionCall>(&item.expression.kind);
  if (call == nullptr || !lower_equals(call->name, "count") || call->distinct || call->args.size() != 1) return;
  const std::string* name = fusion::bare_variable(call->args[0]);
  if (name == nullptr || !bound.contains(*name) || optional.contains(*name)) return;
  // Must come before the argument is replaced: `name` points into that argument, and the alias
  // keeps the column called `count(n)` after the expression has become count(*). An alias written
  // in the query is kept.
  if (!item.alias) item.alias = fmt::format("count({})", *name);
  call->args[0] = E{E::Star{}};
}

// The MATCH and RETURN of the common shape of the count fusions, or nullptrs.
std::pair<const ast::MatchClause*, const ast::ReturnClause*> count_shape(std::vector<ast::Clause>& clauses) {
  // Only positions 0 and 1 are examined, so the MATCH has to open the query with the RETURN
  // directly behind it. The returned pointers refer into `clauses` and last only until the list
  // changes.
  const auto* match = fusion::clause_as<ast::MatchClause>(clauses, 0);
  const auto* ret = fusion::clause_as<ast::ReturnClause>(clauses, 1);
  if (match == nullptr || ret == nullptr || match->patterns.size() != 1 || !match->path_assignments.empty() ||
      ret->distinct || ret->having) {
    return {nullptr, nullptr};
  }
  return {match, ret};
}

// Needs at least the two clauses count_shape has accepted. Whatever follows keeps its order:
// MATCH, RETURN, LIMIT becomes the fused clause, LIMIT. Pointers from count_shape are invalid
// afterwards, so `fused` must own all it needs.
void replace_shape(std::vector<ast::Clause>& clauses, ast::Clause fused) {
  clauses.erase(clauses.begin(), clauses.begin() + 2);
  clauses.insert(clauses.begin(), std::move(fused));
}

// The value of a single {id: value} equality, the whole property map.
const datatypes::Value* id_anchor(const pm::NodePattern& node) {
  // With a second property the id alone would not decide the match, so the map must hold exactly
  // one entry. The result points into the node's own map.
  if (!node.properties || node.properties->size() != 1) return nullptr;
  const auto& [key, matcher] = *node.properties->begin();
  const auto* equals = std::get_if<pm::matcher::Equals>(&matcher);
  return key == "id" && equals != nullptr ? &equals->value : nullptr;
}

bool is_free_node(const pm::NodePattern& node) {
  return node.variable && !node.node_type && !node.properties && node.extra_labels.empty() && !node.alt_labels;
}

// The only node the anchor's id names among the types its label allows (every type without
// a label); none when no node or more than one is found, or the labels are not one plain one.
std::optional<std::uint32_t> resolve_anchor(const dir_graph::DirGraph& graph, const pm::NodePattern& anchor,
                                            const datatypes::Value& id) {
  if (!anchor.extra_labels.empty() || anchor.alt_labels || fusion::multi_label_fuse_unsafe(graph, anchor)) {
    return std::nullopt;
  }
  std::vector<std::string> types;
  // A label narrows the search to one type; without it the id is looked up in every type.
  if (anchor.node_type) types.push_back(*anchor.node_type);
  else for (std::string_view type : graph.type_indices.keys()) types.emplace_back(type);
  std::optional<std::uint32_t> found;
  for (const std::string& type : types) {
    const auto node = dir_graph::lookup_by_id_normalized(graph, type, id);
    if (!node) continue;
    // Ids may repeat across types. If id 7 names one node in A and another in B, the unlabelled
    // pattern matches both, and a single node cannot stand for them. Finding the same node again
    // does no harm.
    if (found && *found != *node) return std::nullopt;
    found = node;
  }
  return found;
}

// Here none means the relationship is untyped and any type counts; it does not decline the fusion.
// Repeated names are dropped because `:A|A` still matches each relationship once.
std::optional<std::vector<std::string>> anchored_edge_types(const pm::EdgePattern& edge) {
  if (edge.connection_types && !edge.connection_types->empty()) {
    std::vector<std::string> types;
    for (const std::string& type : *edge.connection_types) {
      if (std::ranges::find(types, type) == types.end()) types.push_back(type);
    }
    return types;
  }
  if (edge.connection_type) return std::vector{*edge.connection_type};
  return std::nullopt;
}

// Expects one of the two directed values.
storage::Direction reversed(storage::Direction direction) {
  return direction == storage::Direction::Outgoing ? storage::Direction::Incoming : storage::Direction::Outgoing;
}

// Handles one directed hop between a node fixed by its id and a free node, counted from the fixed
// end. The anchor is resolved to a node while planning, so the fused clause carries the node
// itself and not the id.
std::optional<ast::Clause> fuse_anchored(const ast::MatchClause& match, const ast::ReturnClause& ret,
                                         const dir_graph::DirGraph& graph) {
  const auto& elements = match.patterns[0].elements;
  if (elements.size() != 3 || ret.items.size() != 1) return std::nullopt;
  const auto* first = std::get_if<pm::NodePattern>(&elements[0]);
  const auto* edge = std::get_if<pm::EdgePattern>(&elements[1]);
  const auto* last = std::get_if<pm::NodePattern>(&elements[2]);
  if (first == nullptr || edge == nullptr || last == nullptr) return std::nullopt;
  // A variable length, a property test or a filter would make the count depend on more than the
  // type and direction the fused clause can carry. Excluding Both also lets the next step treat
  // every direction other than Outgoing as Incoming.
  if (edge->var_length || edge->properties || edge->edge_filter || !edge->type_params.empty() ||
      edge->direction == pm::EdgeDirection::Both) {
    return std::nullopt;
  }
  const auto written = edge->direction == pm::EdgeDirection::Outgoing ? storage::Direction::Outgoing
                                                                      : storage::Direction::Incoming;
  const pm::NodePattern* anchor = nullptr;
  const pm::NodePattern* free = nullptr;
  storage::Direction direction = written;
  // The direction is stored as seen from the anchor. In `(a)-[:KNOWS]->(b {id: 7})` the
  // relationship is written Outgoing but enters b, so it becomes Incoming. With the anchor on the
  // left the written direction already fits.
  if (id_anchor(*last) != nullptr && is_free_node(*first)) {
    anchor = last, free = first, direction = reversed(written);
  } else if (id_anchor(*first) != nullptr && is_free_node(*last)) {
    anchor = first, free = last;
  } else {
    return std::nullopt;
  }
  // Only `*` or the free node may be counted; a count of the anchor or of the relationship by name
  // is declined.
  if (!is_count_of_var_or_star(ret.items[0].expression, free->variable)) return std::nullopt;
  const auto node = resolve_anchor(graph, *anchor, *id_anchor(*anchor));
  // An id that names no node, or several, leaves the query to ordinary matching.
  if (!node) return std::nullopt;
  return ast::Clause{ast::FusedCountAnchoredEdges{*node, direction, anchored_edge_types(*edge),
                                                  executor::return_item_column_name(ret.items[0])}};
}

// Names are allowed here, unlike in is_free_node, where one is required; fuse_edge_count checks
// separately that no name is repeated.
bool is_bare_node(const pm::PatternElement& element) {
  const auto* node = std::get_if<pm::NodePattern>(&element);
  return node != nullptr && !node->node_type && node->extra_labels.empty() && !node->alt_labels && !node->properties;
}

// Reads elements 0 to 2 without a size check, so the caller must pass exactly three.
std::optional<ast::Clause> fuse_edge_count(const std::vector<pm::PatternElement>& elements,
                                           const std::vector<ast::ReturnItem>& items) {
  const auto* edge = std::get_if<pm::EdgePattern>(&elements[1]);
  if (!is_bare_node(elements[0]) || !is_bare_node(elements[2]) || edge == nullptr) return std::nullopt;
  // An undirected pattern can match a relationship once from each end, so its row count is not the
  // number of relationships. A type list is declined too, as the fused clause holds a single type.
  if (edge->var_length || edge->properties || edge->connection_types || edge->edge_filter ||
      !edge->type_params.empty() || edge->direction == pm::EdgeDirection::Both) {
    return std::nullopt;
  }
  // `(a)-[r]->(a)` matches loops only, while the fused count would take in every relationship.
  if (fusion::repeats_a_variable(elements)) return std::nullopt;
  // The name compared is the relationship's. A count of an end node, as in `count(a)`, qualifies
  // only once it has been rewritten to count(*).
  const bool one_count = items.size() == 1 && is_count_of_var_or_star(items[0].expression, edge->variable);
  if (edge->connection_type) {
    // With a fixed type, `type(r), count(r)` is not fused; only a lone count is.
    if (!one_count) return std::nullopt;
    return ast::Clause{ast::FusedCountTypedEdge{*edge->connection_type, executor::return_item_column_name(items[0])}};
  }
  if (one_count) return ast::Clause{ast::FusedCountAllEdges{executor::return_item_column_name(items[0])}};
  if (items.size() != 2) return std::nullopt;
  const auto pair = identify_edge_type_count_pair(items[0], items[1], edge->variable);
  if (!pair) return std::nullopt;
  return ast::Clause{ast::FusedCountEdgesByType{executor::return_item_column_name(items[pair->first]),
                                                executor::return_item_column_name(items[pair->second])}};
}

}  // namespace

void pass_rewrite_count_bound_var_to_star(ast::CypherQuery& query, const PlannerContext&) {
  const auto blocks = [](const ast::Clause& clause) {
    return std::holds_alternative<ast::WithClause>(clause.form) || std::holds_alternative<ast::OrderByClause>(clause.form);
  };
  // The name sets below span the whole query and know no scopes, but a WITH can drop a name or
  // give it a new meaning. An ORDER BY may repeat the very expression that would be rewritten.
  if (std::ranges::any_of(query.clauses, blocks)) return;
  NameSet bound;
  NameSet optional;
  // Both sets are complete before any RETURN is changed, so an OPTIONAL MATCH protects its names
  // wherever it stands.
  for (const ast::Clause& clause : query.clauses) {
    if (const auto* match = std::get_if<ast::MatchClause>(&clause.form)) fusion::add_pattern_variables(*match, bound);
    if (const auto* match = std::get_if<ast::OptionalMatchClause>(&clause.form)) fusion::add_pattern_variables(*match, optional);
  }
  for (ast::Clause& clause : query.clauses) {
    if (auto* ret = std::get_if<ast::ReturnClause>(&clause.form)) count_bound_variable_as_star(*ret, bound, optional);
  }
}

void pass_fuse_anchored_edge_count(ast::CypherQuery& query, const PlannerContext& context) {
  const auto [match, ret] = count_shape(query.clauses);
  // count_shape returns both pointers or neither, so testing one is enough.
  if (match == nullptr) return;
  // The replacement is built as an independent value first, since `match` and `ret` point into the
  // list that replace_shape then edits.
  std::optional<ast::Clause> fused = fuse_anchored(*match, *ret, context.graph);
  if (fused) replace_shape(query.clauses, std::move(*fused));
}

void pass_fuse_count_short_circuits(ast::CypherQuery& query, const PlannerContext& context) {
  const auto [match, ret] = count_shape(query.clauses);
  if (match == nullptr) return;
  const auto& elements = match->patterns[0].elements;
  std::optional<ast::Clause> fused;
  // One element is a lone node and three are a single hop; longer chains leave `fused` empty and
  // the query unchanged.
  if (elements.size() == 1 && std::holds_alternative<pm::NodePattern>(elements[0])) {
    fused = fuse_single_node_count(std::get<pm::NodePattern>(elements[0]), ret->items,
                                   context.graph.has_secondary_labels, context.graph);
  } else if (elements.size() == 3) {
    fused = fuse_edge_count(elements, ret->items);
  }
  if (fused) replace_shape(query.clauses, std::move(*fused));
}

}  // namespace ombrel::graph::languages::cypher::planner
