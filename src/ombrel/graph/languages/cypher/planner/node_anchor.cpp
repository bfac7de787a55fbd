/*
 * Finds node variables whose position in the graph is already known before matching starts. For
 * WHERE equalities, control runs from the pass through anchor_match, which gathers the predicates
 * and the pattern's node names, to collect_anchors, which walks the AND tree and tests both
 * operand orders of each equality. Whatever does not fit the expected form gives no anchor and no
 * error, since the predicate itself stays in the query. A separate function lists which imported
 * names a subquery's patterns use.
 */
#include "ombrel/graph/languages/cypher/planner/node_anchor.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string_view>

#include "common/stack_guard.hpp"

namespace ombrel::graph::languages::cypher::planner {

namespace {

using ast::Expression;
using ast::Predicate;
using E = ast::Expression;
using P = ast::Predicate;
namespace pm = core::pattern_matching;

// Only `name` is folded to lower case, so `kName` must be written in lower case. Folding covers
// ASCII letters: `elementId` and `ELEMENTID` both match.
bool is_element_id_name(std::string_view name) {
  constexpr std::string_view kName = "elementid";
  return std::ranges::equal(name, kName, [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

bool contains(std::span<const std::string> names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

// The slot of a decimal text with an optional leading "+".
std::optional<std::uint64_t> slot_from_text(std::string_view text) {
  // Removes a single sign, so "+12" gives 12 while "++12" fails the digit test below, as do "-1"
  // and a lone "+".
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t slot = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), slot);
  // The text holds only digits here, so the error left to catch is a number too large for 64 bits.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return slot;
}

std::optional<std::uint64_t> slot_from_value(const datatypes::Value& value) {
  if (value.is(datatypes::Kind::Int64)) {
    // Without this test the cast would turn -1 into a huge slot number.
    if (value.as_int64() < 0) return std::nullopt;
    return static_cast<std::uint64_t>(value.as_int64());
  }
  if (value.is(datatypes::Kind::String)) return slot_from_text(value.as_string());
  return std::nullopt;
}

// The variables of the clause's node elements, patterns and elements in order, each once.
std::vector<std::string> pattern_node_variables(const ast::MatchClause& match) {
  std::vector<std::string> names;
  for (const ast::Pattern& pattern : match.patterns) {
    for (const pm::PatternElement& element : pattern.elements) {
      const auto* node = std::get_if<pm::NodePattern>(&element);
      // Unnamed nodes have no variable to bind, and relationships are passed over because an
      // anchor fixes a node.
      if (node != nullptr && node->variable && !contains(names, *node->variable)) names.push_back(*node->variable);
    }
  }
  return names;
}

void anchor_match(ast::MatchClause& match, const ast::Clause* next, const QueryParams& params) {
  std::vector<const Predicate*> predicates;
  // The MATCH's own WHERE goes first, so its anchor wins if both predicates fix the same variable.
  if (match.where_clause) predicates.push_back(&match.where_clause->predicate);
  if (next != nullptr) {
    if (const auto* where = std::get_if<ast::WhereClause>(&next->form)) predicates.push_back(&where->predicate);
  }
  if (predicates.empty()) return;
  const std::vector<std::string> variables = pattern_node_variables(match);
  if (variables.empty()) return;
  std::vector<NodeAnchor> anchors;
  for (const Predicate* predicate : predicates) collect_anchors(*predicate, variables, params, anchors);
  // Without new anchors the field keeps the value it had.
  if (!anchors.empty()) match.node_anchors = std::move(anchors);
}

void add_anchor(std::optional<NodeAnchor> anchor, std::vector<NodeAnchor>& anchors) {
  if (!anchor) return;
  // For `elementId(n) = 3 AND elementId(n) = 5` the anchor is 3. The second equality is still
  // tested by the WHERE, so the contradiction yields no rows.
  const bool known = std::ranges::any_of(anchors, [&](const NodeAnchor& a) { return a.first == anchor->first; });
  if (!known) anchors.push_back(std::move(*anchor));
}

}  // namespace

void pass_anchor_element_id(ast::CypherQuery& query, const PlannerContext& context) {
  std::vector<ast::Clause>& clauses = query.clauses;
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    auto* match = std::get_if<ast::MatchClause>(&clauses[i].form);
    // The clause variant holds OPTIONAL MATCH as a type of its own, so it needs a second lookup;
    // its pointer converts to a MatchClause pointer and both share the path below.
    if (match == nullptr) match = std::get_if<ast::OptionalMatchClause>(&clauses[i].form);
    if (match == nullptr) continue;
    anchor_match(*match, i + 1 < clauses.size() ? &clauses[i + 1] : nullptr, context.params);
  }
}

void collect_anchors(const Predicate& predicate, std::span<const std::string> node_variables,
                     const QueryParams& params, std::vector<NodeAnchor>& anchors) {
  // Both sides of an AND must hold, so an equality on either side binds its variable for every
  // result. Under OR or NOT that is not so, and such predicates end the walk below.
  if (const auto* conjunction = std::get_if<P::And>(&predicate.kind)) {
    auto walk = [&] {
      collect_anchors(*conjunction->left, node_variables, params, anchors);
      collect_anchors(*conjunction->right, node_variables, params, anchors);
    };
    // A long AND chain recurses once per level, hence the stack guard; if it declines, the walk
    // runs here.
    if (!common::call_with_stack(walk)) walk();
    return;
  }
  const auto* comparison = std::get_if<P::Comparison>(&predicate.kind);
  if (comparison == nullptr || comparison->op != ast::ComparisonOp::Equals) return;
  auto anchor = anchor_from_operands(comparison->left, comparison->right, node_variables, params);
  // Covers the reversed spelling, `42 = elementId(n)`.
  if (!anchor) anchor = anchor_from_operands(comparison->right, comparison->left, node_variables, params);
  add_anchor(std::move(anchor), anchors);
}

std::optional<NodeAnchor> anchor_from_operands(const Expression& call, const Expression& value,
                                               std::span<const std::string> node_variables,
                                               const QueryParams& params) {
  const auto* function = std::get_if<E::FunctionCall>(&call.kind);
  if (function == nullptr || !is_element_id_name(function->name) || function->args.empty()) return std::nullopt;
  const auto* variable = std::get_if<E::Variable>(&function->args.front().kind);
  if (variable == nullptr || !contains(node_variables, variable->name)) return std::nullopt;
  const std::optional<std::uint64_t> slot = slot_from_expression(value, params);
  // Node indexes have 32 bits. 4294967295 still fits; 4294967296 would be cut to 0 by the cast and
  // bind the wrong node, so it gives no anchor.
  if (!slot || *slot > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return NodeAnchor{variable->name, static_cast<std::uint32_t>(*slot)};
}

// Nothing is evaluated: `1 + 2` gives none, and so does a parameter missing from `params`.
std::optional<std::uint64_t> slot_from_expression(const Expression& expr, const QueryParams& params) {
  if (const auto* literal = std::get_if<E::Literal>(&expr.kind)) return slot_from_value(literal->value);
  if (const auto* parameter = std::get_if<E::Parameter>(&expr.kind)) {
    const auto found = params.find(parameter->name);
    if (found != params.end()) return slot_from_value(found->second);
  }
  return std::nullopt;
}

std::vector<std::string> import_pattern_anchors(std::span<const ast::Clause> body,
                                                std::span<const std::string> imports) {
  std::vector<std::string> used;
  if (body.empty() || imports.empty()) return used;
  for (const ast::Clause& clause : body) {
    const auto* match = std::get_if<ast::MatchClause>(&clause.form);
    if (match == nullptr) match = std::get_if<ast::OptionalMatchClause>(&clause.form);
    if (match == nullptr) continue;
    for (const ast::Pattern& pattern : match->patterns) {
      for (const pm::PatternElement& element : pattern.elements) {
        // The explicit return type hands back a reference into the element instead of a copy. Each
        // alternative of PatternElement needs an optional string member `variable` for this to
        // compile.
        const auto& variable =
            std::visit([](const auto& e) -> const std::optional<std::string>& { return e.variable; }, element);
        if (variable && contains(imports, *variable) && !contains(used, *variable)) used.push_back(*variable);
      }
    }
  }
  return used;
}

}  // namespace ombrel::graph::languages::cypher::planner
