/*
 * Splits a WHERE into tests that can run on one relationship and a remainder that stays behind.
 * For an adjacent MATCH and WHERE, collect_candidates lists the relationship variables,
 * split_predicate takes out the conjuncts that compile for each in turn, and place_filters
 * attaches the results to the edges. try_compile_full does the translation and is all or nothing,
 * so a conjunct is either moved whole or left whole. An empty compiled half is rel::True and an
 * empty remainder is the literal true = true, and the joining code relies on both markers.
 */
#include "ombrel/graph/languages/cypher/planner/rel_predicate_pushdown.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/stack_guard.hpp"
#include "ombrel/graph/languages/cypher/planner/detail/comparison_operands.hpp"

namespace ombrel::graph::languages::cypher::planner {

namespace {

using ast::ComparisonOp;
using ast::Expression;
using ast::Predicate;
using datatypes::Value;
using E = ast::Expression;
using P = ast::Predicate;
namespace pm = core::pattern_matching;
namespace rel = core::pattern_matching::rel;
using pm::RelEdgePredicate;

// One single-hop relationship of a MATCH: its variable, the node variable its peer tests name
// and the side the filter is anchored on. The matcher reads the peer as the endpoint opposite
// the anchor, so a peer taken from the node before the relationship is anchored on the target.
struct Candidate {
  std::string rel;
  std::string peer;  // empty when neither neighbouring node has a variable
  pm::AnchorSide anchor = pm::AnchorSide::Source;
};

// A finished filter waiting to be placed; the relationship's name is how place_filters finds its
// edge again.
struct Compiled {
  std::string rel;
  RelEdgePredicate predicate;
  pm::AnchorSide anchor;
};

// Stands for "nothing left" while a WHERE is split; a WHERE holding only it is removed.
Predicate always_true() {
  // is_always_true recognises exactly this shape, so the two must change together, or emptied
  // WHERE clauses would stay in the query.
  const Expression yes{E::Literal{Value::boolean(true)}};
  return Predicate{P::Comparison{yes, ComparisonOp::Equals, yes}};
}

bool is_true_literal(const Expression& expr) {
  const auto* literal = std::get_if<E::Literal>(&expr.kind);
  return literal != nullptr && literal->value.is(datatypes::Kind::Boolean) && literal->value.as_boolean();
}

// A purely structural test: true = true written in the query matches as well, while 1 = 1 does
// not.
bool is_always_true(const Predicate& predicate) {
  const auto* c = std::get_if<P::Comparison>(&predicate.kind);
  return c != nullptr && c->op == ComparisonOp::Equals && is_true_literal(c->left) && is_true_literal(c->right);
}

bool is_true(const RelEdgePredicate& p) { return std::holds_alternative<rel::True>(p); }
bool is_false(const RelEdgePredicate& p) { return std::holds_alternative<rel::False>(p); }

// With flatten set, p must hold a rel::And, since std::get throws on any other alternative.
void append_items(std::vector<RelEdgePredicate>& items, RelEdgePredicate p, bool flatten) {
  if (flatten) {
    std::ranges::move(std::get<rel::And>(p).items, std::back_inserter(items));
  } else {
    items.push_back(std::move(p));
  }
}

// True is neutral and False absorbs. An operand that is already an And is merged instead of
// nested, left terms first: And{x, y} joined with z gives And{x, y, z}.
RelEdgePredicate and_predicates(RelEdgePredicate a, RelEdgePredicate b) {
  if (is_true(a)) return b;
  if (is_true(b)) return a;
  if (is_false(a) || is_false(b)) return rel::False{};
  rel::And conjunction;
  const bool a_and = std::holds_alternative<rel::And>(a);
  const bool b_and = std::holds_alternative<rel::And>(b);
  append_items(conjunction.items, std::move(a), a_and);
  append_items(conjunction.items, std::move(b), b_and);
  return conjunction;
}

// The mirror image of and_predicates: True absorbs, False is neutral, and Or operands are
// flattened, so Or{x, y} with z gives Or{x, y, z}.
RelEdgePredicate or_predicates(RelEdgePredicate a, RelEdgePredicate b) {
  if (is_true(a) || is_true(b)) return rel::True{};
  if (is_false(a)) return b;
  if (is_false(b)) return a;
  rel::Or disjunction;
  for (RelEdgePredicate* side : {&a, &b}) {
    if (auto* items = std::get_if<rel::Or>(side)) {
      std::ranges::move(items->items, std::back_inserter(disjunction.items));
    } else {
      disjunction.items.push_back(std::move(*side));
    }
  }
  return disjunction;
}

// What one compilation is tied to. It holds references only, so the names and parameters must
// outlive the compile call.
struct Target {
  const std::string& rel;
  const std::string& peer;
  const QueryParams& params;
};

bool is_bare(const Expression& expr, const std::string& name) {
  const auto* variable = std::get_if<E::Variable>(&expr.kind);
  return variable != nullptr && variable->name == name;
}

// name(r) on the bare relationship variable, one argument, no DISTINCT.
bool is_call_on(const Expression& expr, std::string_view name, const std::string& rel) {
  const auto* call = std::get_if<E::FunctionCall>(&expr.kind);
  return call != nullptr && call->name == name && !call->distinct && call->args.size() == 1 &&
         is_bare(call->args.front(), rel);
}

// Points into expr, or is nullptr when the property belongs to another variable, which is how
// n.age = 3 stays out of a filter on r.
const E::PropertyAccess* rel_property(const Expression& expr, const std::string& rel) {
  const auto* access = std::get_if<E::PropertyAccess>(&expr.kind);
  return access != nullptr && access->variable == rel ? access : nullptr;
}

rel::TypeIn type_in(std::span<const std::string_view> names) {
  rel::TypeIn types;
  for (std::string_view name : names) types.types.push_back(storage::InternedKey::from_name(name));
  return types;
}

// An operator without a counterpart, such as the regex match, gives none, and its comparison then
// stays in the WHERE.
std::optional<pm::PropOp> prop_op(ComparisonOp op) {
  switch (op) {
    case ComparisonOp::Equals: return pm::PropOp::Eq;
    case ComparisonOp::NotEquals: return pm::PropOp::Ne;
    case ComparisonOp::LessThan: return pm::PropOp::Lt;
    case ComparisonOp::LessThanEq: return pm::PropOp::Le;
    case ComparisonOp::GreaterThan: return pm::PropOp::Gt;
    case ComparisonOp::GreaterThanEq: return pm::PropOp::Ge;
    default: return std::nullopt;
  }
}

std::optional<RelEdgePredicate> compile_property(const E::PropertyAccess& access, ComparisonOp op,
                                                 const Expression& rhs, const Target& t) {
  std::optional<Value> value = detail::literal_or_param(rhs, t.params);
  const std::optional<pm::PropOp> mapped = prop_op(op);
  // A comparison with null is refused here, so r.w = null is left to the WHERE, as is one whose
  // other side is neither a literal nor a parameter.
  if (!value || value->is_null() || !mapped) return std::nullopt;
  return rel::Property{access.property, *mapped, std::move(*value)};
}

std::optional<RelEdgePredicate> compile_type(ComparisonOp op, const Expression& rhs, const Target& t) {
  const std::optional<Value> value = detail::literal_or_param(rhs, t.params);
  if (!value || !value->is(datatypes::Kind::String)) return std::nullopt;
  // type_in takes a span, hence the array of one. Equality with 'KNOWS' gives a TypeIn holding
  // that type, inequality gives its Not, and the ordering operators give none.
  const std::string_view name[] = {value->as_string()};
  if (op == ComparisonOp::Equals) return type_in(name);
  if (op == ComparisonOp::NotEquals) return rel::Not{RelEdgePredicate{type_in(name)}};
  return std::nullopt;
}

std::optional<RelEdgePredicate> compile_lhs_rhs(const Expression& lhs, ComparisonOp op, const Expression& rhs,
                                                const Target& t) {
  if (const E::PropertyAccess* access = rel_property(lhs, t.rel)) return compile_property(*access, op, rhs, t);
  if (is_call_on(lhs, "type", t.rel)) return compile_type(op, rhs, t);
  const bool start = is_call_on(lhs, "startnode", t.rel);
  if (!start && !is_call_on(lhs, "endnode", t.rel)) return std::nullopt;
  // Only equality with the peer's own variable can be expressed. For (a)-[r]->(b) the peer is b,
  // so endnode(r) = b compiles, while endnode(r) = a stays in the WHERE.
  if (op != ComparisonOp::Equals || t.peer.empty() || !is_bare(rhs, t.peer)) return std::nullopt;
  if (start) return rel::StartNodeIsPeer{};
  return rel::EndNodeIsPeer{};
}

std::optional<RelEdgePredicate> compile_comparison(const P::Comparison& c, const Target& t) {
  if (auto compiled = compile_lhs_rhs(c.left, c.op, c.right, t)) return compiled;
  // A regex match has fixed roles, text on the left and pattern on the right, so it must not be
  // retried with its sides swapped.
  if (c.op == ComparisonOp::RegexMatch) return std::nullopt;
  // Swapping the sides needs the operator turned round too: 5 < r.w is compiled as r.w > 5.
  return compile_lhs_rhs(c.right, detail::mirrored(c.op), c.left, t);
}

std::optional<RelEdgePredicate> compile_text_predicate(const P::StringTest& test, pm::PropOp op, const Target& t) {
  const E::PropertyAccess* access = rel_property(test.expr, t.rel);
  if (access == nullptr) return std::nullopt;
  const std::optional<Value> pattern = detail::literal_or_param(test.pattern, t.params);
  // The pattern must be a non-empty string known at planning time; anything else leaves the test
  // uncompiled.
  if (!pattern || !pattern->is(datatypes::Kind::String) || pattern->as_string().empty()) return std::nullopt;
  return rel::Property{access->property, op, *pattern};
}

// One item that is not a string literal, be it a parameter, a null or a number, gives up the whole
// list, because leaving it out would change the test. An empty list compiles to a TypeIn without
// types.
std::optional<RelEdgePredicate> compile_type_list(const P::In& in, const Target& t) {
  if (!is_call_on(in.expr, "type", t.rel)) return std::nullopt;
  std::vector<std::string_view> names;
  for (const Expression& item : in.list) {
    const auto* literal = std::get_if<E::Literal>(&item.kind);
    if (literal == nullptr || !literal->value.is(datatypes::Kind::String)) return std::nullopt;
    names.push_back(literal->value.as_string());
  }
  return type_in(names);
}

// The same rule for a list already held as plain values: a single value that is not a string
// rejects the set.
std::optional<RelEdgePredicate> compile_type_set(const P::InLiteralSet& in, const Target& t) {
  if (!is_call_on(in.expr, "type", t.rel)) return std::nullopt;
  std::vector<std::string_view> names;
  for (const Value& value : in.values.values) {
    if (!value.is(datatypes::Kind::String)) return std::nullopt;
    names.push_back(value.as_string());
  }
  return type_in(names);
}

// Declared ahead because compile_both and try_compile_full call each other.
std::optional<RelEdgePredicate> try_compile_full(const Predicate& p, const Target& t);

// Both sides have to compile. With r.w > 5 OR n.age = 3, filtering on r.w alone would drop rows
// that the second side accepts. An AND met here may sit below an OR or a NOT, where keeping half
// of it would be just as wrong; splitting a top-level AND is left to split_predicate.
std::optional<RelEdgePredicate> compile_both(const P::Operands& sides, const Target& t, bool conjunction) {
  auto left = common::with_stack([&] { return try_compile_full(*sides.left, t); });
  if (!left) return std::nullopt;
  auto right = common::with_stack([&] { return try_compile_full(*sides.right, t); });
  if (!right) return std::nullopt;
  if (conjunction) return and_predicates(std::move(*left), std::move(*right));
  return or_predicates(std::move(*left), std::move(*right));
}

// The whole predicate as a relationship filter, or none when any part of it cannot be.
std::optional<RelEdgePredicate> try_compile_full(const Predicate& p, const Target& t) {
  if (const auto* c = std::get_if<P::Comparison>(&p.kind)) return compile_comparison(*c, t);
  if (const auto* both = std::get_if<P::And>(&p.kind)) return compile_both(*both, t, true);
  if (const auto* either = std::get_if<P::Or>(&p.kind)) return compile_both(*either, t, false);
  if (const auto* negation = std::get_if<P::Not>(&p.kind)) {
    auto inner = common::with_stack([&] { return try_compile_full(*negation->operand, t); });
    // A partly compiled operand is useless under NOT: negating only half of a condition would
    // reject relationships that the full condition lets through.
    if (!inner) return std::nullopt;
    return rel::Not{std::move(*inner)};
  }
  if (const auto* in = std::get_if<P::In>(&p.kind)) return compile_type_list(*in, t);
  if (const auto* in = std::get_if<P::InLiteralSet>(&p.kind)) return compile_type_set(*in, t);
  if (const auto* s = std::get_if<P::StartsWith>(&p.kind)) return compile_text_predicate(*s, pm::PropOp::StartsWith, t);
  if (const auto* s = std::get_if<P::EndsWith>(&p.kind)) return compile_text_predicate(*s, pm::PropOp::EndsWith, t);
  if (const auto* s = std::get_if<P::Contains>(&p.kind)) return compile_text_predicate(*s, pm::PropOp::Contains, t);
  // Remaining kinds, XOR and the null checks among them, are not compiled.
  return std::nullopt;
}

// (what compiled, what stays); the conjuncts of an AND are taken one by one.
std::pair<RelEdgePredicate, Predicate> split_predicate(Predicate p, const Target& t) {
  // For r.w > 5 AND n.age = 3 split on r, the left side compiles and leaves true = true, while the
  // right side gives rel::True and stays as it is. Joining them yields the filter r.w > 5 and the
  // remainder n.age = 3.
  if (auto* conjunction = std::get_if<P::And>(&p.kind)) {
    auto [cl, rl] = common::with_stack([&] { return split_predicate(std::move(*conjunction->left), t); });
    auto [cr, rr] = common::with_stack([&] { return split_predicate(std::move(*conjunction->right), t); });
    RelEdgePredicate compiled = and_predicates(std::move(cl), std::move(cr));
    // An emptied side is dropped instead of joined, so when both sides compile the remainder is a
    // single true = true that the final erase can recognise.
    if (is_always_true(rl)) return {std::move(compiled), std::move(rr)};
    if (is_always_true(rr)) return {std::move(compiled), std::move(rl)};
    return {std::move(compiled), Predicate{P::And{{std::move(rl), std::move(rr)}}}};
  }
  // The attempt only reads p, so p is still whole when it has to be handed back.
  if (std::optional<RelEdgePredicate> compiled = try_compile_full(p, t)) return {std::move(*compiled), always_true()};
  return {rel::True{}, std::move(p)};
}

// The result refers into element and lives no longer than it. The lambda's explicit return type
// matters: a deduced one would copy the optional and leave a dangling reference.
const std::optional<std::string>& variable_of(const pm::PatternElement& element) {
  return std::visit([](const auto& e) -> const std::optional<std::string>& { return e.variable; }, element);
}

void add_candidates(const ast::Pattern& pattern, std::vector<Candidate>& candidates) {
  const auto& elements = pattern.elements;
  // Starts at 1 and stops before the last element so that both neighbours exist. Writing j + 1 on
  // the left keeps an empty pattern from wrapping the unsigned size below zero.
  for (std::size_t j = 1; j + 1 < elements.size(); ++j) {
    const auto* edge = std::get_if<pm::EdgePattern>(&elements[j]);
    // A variable-length edge binds its variable to a list of relationships, which a test of one
    // relationship does not describe.
    if (edge == nullptr || !edge->variable || edge->var_length) continue;
    if (!std::holds_alternative<pm::NodePattern>(elements[j - 1]) ||
        !std::holds_alternative<pm::NodePattern>(elements[j + 1])) {
      continue;
    }
    // The node after the edge is preferred as peer. (a)-[r]->(b) gives peer b with anchor Source,
    // and (a)-[r]->() gives peer a with anchor Target. With neither node named, property and type
    // tests can still compile but endpoint tests cannot.
    if (const auto& after = variable_of(elements[j + 1])) {
      candidates.push_back({*edge->variable, *after, pm::AnchorSide::Source});
    } else if (const auto& before = variable_of(elements[j - 1])) {
      candidates.push_back({*edge->variable, *before, pm::AnchorSide::Target});
    } else {
      candidates.push_back({*edge->variable, "", pm::AnchorSide::Source});
    }
  }
}

// The candidates of a MATCH; none when a relationship variable stands on two edges, whose
// peers would differ under one filter.
std::vector<Candidate> collect_candidates(const ast::MatchClause& match) {
  std::vector<Candidate> candidates;
  for (const ast::Pattern& pattern : match.patterns) add_candidates(pattern, candidates);
  // This second walk looks at every named edge, including the variable-length ones add_candidates
  // skipped, because place_filters goes by name alone. One repeated name turns pushdown off for
  // the whole MATCH.
  std::vector<std::string> edge_variables;
  for (const ast::Pattern& pattern : match.patterns) {
    for (const pm::PatternElement& element : pattern.elements) {
      const auto* edge = std::get_if<pm::EdgePattern>(&element);
      if (edge == nullptr || !edge->variable) continue;
      if (std::ranges::find(edge_variables, *edge->variable) != edge_variables.end()) return {};
      edge_variables.push_back(*edge->variable);
    }
  }
  return candidates;
}

void place_filters(ast::MatchClause& match, const std::vector<Compiled>& records) {
  for (ast::Pattern& pattern : match.patterns) {
    for (pm::PatternElement& element : pattern.elements) {
      auto* edge = std::get_if<pm::EdgePattern>(&element);
      if (edge == nullptr || !edge->variable) continue;
      // Names in records are unique, since collect_candidates gives nothing when one repeats, so
      // the first hit is the only one.
      const auto record = std::ranges::find(records, *edge->variable, &Compiled::rel);
      if (record == records.end()) continue;
      if (!edge->edge_filter) {
        edge->edge_filter = pm::RelEdgeFilter{record->predicate, record->anchor};
      } else {
        // An edge that already has a filter must pass both tests, so the new one is joined to it
        // and does not replace it.
        edge->edge_filter->predicate = and_predicates(std::move(edge->edge_filter->predicate), record->predicate);
      }
    }
  }
}

void push_rel_predicates(ast::MatchClause& match, Predicate& where, const QueryParams& params) {
  const std::vector<Candidate> candidates = collect_candidates(match);
  if (candidates.empty()) return;
  Predicate current = std::exchange(where, always_true());
  std::vector<Compiled> records;
  for (const Candidate& candidate : candidates) {
    // split_predicate takes its argument apart, so it is given a copy; current is then still
    // intact when nothing compiles and the loop moves on.
    auto [compiled, rest] = split_predicate(current, Target{candidate.rel, candidate.peer, params});
    if (is_true(compiled)) continue;
    records.push_back({candidate.rel, std::move(compiled), candidate.anchor});
    current = std::move(rest);
  }
  where = std::move(current);
  if (!records.empty()) place_filters(match, records);
}

bool is_emptied_where(const ast::Clause& clause) {
  const auto* where = std::get_if<ast::WhereClause>(&clause.form);
  return where != nullptr && is_always_true(where->predicate);
}

}  // namespace

std::optional<RelEdgePredicate> compile_relationship_predicate(const Predicate& predicate, const std::string& rel,
                                                               const QueryParams& params) {
  // Without a peer the startnode and endnode tests cannot compile, which limits the result to
  // properties and types. It is a named local because Target keeps a reference to it.
  const std::string no_peer;
  return try_compile_full(predicate, Target{rel, no_peer, params});
}

void pass_extract_pushable_rel_predicates(ast::CypherQuery& query, const PlannerContext& context) {
  std::vector<ast::Clause>& clauses = query.clauses;
  // The bound also handles lists of fewer than two clauses. Only the plain MATCH alternative is
  // taken, so a WHERE after OPTIONAL MATCH or WITH is not split.
  for (std::size_t i = 0; i + 1 < clauses.size(); ++i) {
    auto* match = std::get_if<ast::MatchClause>(&clauses[i].form);
    auto* where = std::get_if<ast::WhereClause>(&clauses[i + 1].form);
    if (match != nullptr && where != nullptr) push_rel_predicates(*match, where->predicate, context.params);
  }
  // Erasing waits until the loop is done because it shifts the indices the loop pairs up. It
  // covers each WHERE clause in the list, whatever precedes it, but not a WHERE stored inside a
  // MATCH.
  std::erase_if(clauses, is_emptied_where);
}

}  // namespace ombrel::graph::languages::cypher::planner
