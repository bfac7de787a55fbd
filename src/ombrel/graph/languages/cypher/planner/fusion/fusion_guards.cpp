/*
 * Answers yes-or-no questions about clause and pattern shapes for the fusion passes, without
 * changing the query. The guards at the top and at the end read the graph for secondary labels and
 * selectivity estimates, while the helpers between them look at the syntax tree alone. Helpers
 * that return a pointer or reference point into the tree they were given, so a result must not be
 * used after its clause is erased, moved or replaced.
 */
#include "ombrel/graph/languages/cypher/planner/fusion/fusion_guards.hpp"

#include <algorithm>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/ast/debug_form.hpp"
#include "ombrel/graph/languages/cypher/planner/node_selectivity.hpp"

namespace ombrel::graph::languages::cypher::planner::fusion {

namespace pm = core::pattern_matching;
using E = ast::Expression;

bool multi_label_fuse_unsafe(const dir_graph::DirGraph& graph, const pm::NodePattern& node) {
  if (!graph.has_secondary_labels) return false;
  // Extra or alternative labels are refused without looking at which labels are secondary. A node
  // with no label at all ends up false below, as there is no label for a scan to miss.
  if (!node.extra_labels.empty() || node.alt_labels.has_value()) return true;
  return node.node_type.has_value() && graph.secondary_labels.contains(storage::InternedKey::from_name(*node.node_type));
}

bool distinct_fusable_3elem_with_constrained_group(const ast::MatchClause& match,
                                                   std::span<const ast::ReturnItem> items) {
  if (match.patterns.size() != 1 || match.patterns[0].elements.size() != 3) return false;
  const auto* first = std::get_if<pm::NodePattern>(&match.patterns[0].elements[0]);
  const auto* last = std::get_if<pm::NodePattern>(&match.patterns[0].elements[2]);
  if (first == nullptr || last == nullptr) return false;
  // The first bare-variable grouping item alone decides; property accesses are skipped. If it
  // names neither end the answer is false, even when a later item would name one.
  const auto key = std::ranges::find_if(items, [](const ast::ReturnItem& item) {
    return !is_aggregate_item(item) && bare_variable(item.expression) != nullptr;
  });
  if (key == items.end()) return false;
  const std::string& name = *bare_variable(key->expression);
  const pm::NodePattern* group = first->variable == name ? first : last->variable == name ? last : nullptr;
  if (group == nullptr) return false;
  // An empty property map counts as no constraint here, unlike in is_plain_hop, where a map that
  // is merely present already disqualifies.
  return group->node_type.has_value() || (group->properties.has_value() && !group->properties->empty());
}

// Arguments are named recursively, so f(a.x, b) gives "f(a.x, b)". Sort keys and result items are
// compared by this text, so both sides must be named through this function.
std::string expression_to_column_name(const ast::Expression& expr) {
  if (const auto* access = std::get_if<E::PropertyAccess>(&expr.kind)) return access->variable + "." + access->property;
  if (const std::string* name = bare_variable(expr)) return *name;
  const auto* call = std::get_if<E::FunctionCall>(&expr.kind);
  if (call == nullptr) return ast::debug_string(expr);
  std::string text = call->name + "(";
  for (std::size_t i = 0; i < call->args.size(); ++i) {
    if (i > 0) text += ", ";
    text += expression_to_column_name(call->args[i]);
  }
  return text + ")";
}

std::string return_item_column_name(const ast::ReturnItem& item) {
  return item.alias ? *item.alias : expression_to_column_name(item.expression);
}

const std::optional<std::string>& element_variable(const pm::PatternElement& element) {
  // The lambda's explicit return type matters: without it the visit would return a copy of the
  // optional, and the function would hand out a reference to a dead temporary.
  return std::visit([](const auto& e) -> const std::optional<std::string>& { return e.variable; }, element);
}

void add_pattern_variables(const ast::MatchClause& match, std::unordered_set<std::string>& names) {
  for (const ast::Pattern& pattern : match.patterns) {
    for (const auto& element : pattern.elements) {
      if (const auto& variable = element_variable(element)) names.insert(*variable);
    }
  }
}

// Sorting brings equal names together: a, r, a becomes a, a, r, and the adjacent pair is found.
// Unnamed elements are left out, so two of them never count as a repeat.
bool repeats_a_variable(const std::vector<pm::PatternElement>& elements) {
  std::vector<std::string> names;
  for (const auto& element : elements) {
    if (const auto& variable = element_variable(element)) names.push_back(*variable);
  }
  std::ranges::sort(names);
  return std::ranges::adjacent_find(names) != names.end();
}

bool is_plain_hop(const pm::PatternElement& element) {
  const auto* edge = std::get_if<pm::EdgePattern>(&element);
  return edge != nullptr && !edge->var_length && !edge->properties;
}

bool is_single_node_match(const ast::MatchClause& match) {
  return match.patterns.size() == 1 && match.path_assignments.empty() && match.patterns[0].elements.size() == 1 &&
         std::holds_alternative<pm::NodePattern>(match.patterns[0].elements[0]);
}

const std::string* bare_variable(const ast::Expression& expr) {
  const auto* variable = std::get_if<E::Variable>(&expr.kind);
  return variable == nullptr ? nullptr : &variable->name;
}

const E::FunctionCall* call_named(const ast::Expression& expr, std::string_view name) {
  const auto* call = std::get_if<E::FunctionCall>(&expr.kind);
  return call != nullptr && call->name == name ? call : nullptr;
}

bool is_star(const ast::Expression& expr) { return std::holds_alternative<E::Star>(expr.kind); }

bool is_aggregate_item(const ast::ReturnItem& item) { return ast::is_aggregate_expression(item.expression); }

std::optional<std::uint64_t> valid_limit(const ast::Clause& clause) {
  const auto* limit = std::get_if<ast::LimitClause>(&clause.form);
  if (limit == nullptr) return std::nullopt;
  const auto* literal = std::get_if<E::Literal>(&limit->count.kind);
  // The kind is tested before the value is read as an integer. LIMIT 0, a negative number, a
  // parameter or a computed expression all give none, and the cast below therefore only sees
  // values from 1 up.
  if (literal == nullptr || !literal->value.is(datatypes::Kind::Int64) || literal->value.as_int64() < 1) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(literal->value.as_int64());
}

bool opposite_end_is_narrower(const ast::MatchClause& match, std::string_view group, const dir_graph::DirGraph& graph) {
  if (match.patterns.size() != 1 || match.patterns[0].elements.empty()) return false;
  const auto& elements = match.patterns[0].elements;
  const auto* first = std::get_if<pm::NodePattern>(&elements.front());
  const auto* last = std::get_if<pm::NodePattern>(&elements.back());
  if (first == nullptr || last == nullptr) return false;
  // When both ends carry the group variable, the first is taken as the group end.
  const bool group_first = first->variable == group;
  if (!group_first && last->variable != group) return false;
  const pm::NodePattern& group_end = group_first ? *first : *last;
  const pm::NodePattern& opposite = group_first ? *last : *first;
  if (!opposite.properties || opposite.properties->empty()) return false;
  // The comparison is strict, so equal estimates do not count as narrower and leave the fusion
  // possible.
  return estimate_node_selectivity(opposite, graph) < estimate_node_selectivity(group_end, graph);
}

}  // namespace ombrel::graph::languages::cypher::planner::fusion
