/*
 * Moves tests from a WHERE into the property matchers of the node patterns before it, and tells
 * whether a WHERE merely repeats such matchers. Both entry points walk the AND tree from left to
 * right, sort usable conjuncts into the lists of a PushableSet, and let apply_pushables turn the
 * lists into matchers. Reservations record which variable and property is claimed, because a node
 * holds one matcher per property; a later test of a claimed property stays in the WHERE. The push
 * changes the real patterns, while the subsumption check works on a stripped copy and compares.
 */
#include "ombrel/graph/languages/cypher/planner/index_selection.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/stack_guard.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/values/value_text_parsing.hpp"
#include "ombrel/graph/languages/cypher/planner/detail/comparison_operands.hpp"
#include "ombrel/graph/languages/cypher/planner/simplification.hpp"

namespace ombrel::graph::languages::cypher::planner {

namespace {

using ast::ComparisonOp;
using ast::Expression;
using ast::Predicate;
using datatypes::Value;
using E = ast::Expression;
using P = ast::Predicate;
namespace pm = core::pattern_matching;
namespace mt = core::pattern_matching::matcher;

// ---- What one WHERE offers to its patterns ----

struct EqualityEntry {
  std::string var;
  std::string prop;
  Value value;
};
struct InListEntry {
  std::string var;
  std::string prop;
  std::vector<Value> values;
};
// One bound per entry. Two opposite bounds on one property make two entries, which place_range
// later merges into one Range matcher.
struct RangeEntry {  // the property stands on the left of `op`
  std::string var;
  std::string prop;
  ComparisonOp op;
  Value value;
};
// An equality with a name bound by an earlier WITH, UNWIND or LOAD CSV. The value is unknown while
// planning, so the name itself goes into the matcher.
struct ScalarEntry {
  std::string var;
  std::string prop;
  std::string scalar;
};
// An equality with a property of a node from an earlier MATCH. As with ScalarEntry, names are kept
// in place of a value.
struct CorrelatedEntry {
  std::string var;
  std::string prop;
  std::string other_var;
  std::string other_prop;
};
// Unlike the other entries, this one does not replace its conjunct, which also stays in the
// remaining predicate.
struct TextEntry {
  std::string var;
  std::string prop;
  pm::PropertyMatcher matcher;
};

// The lists and remaining belong together: remaining lacks the conjuncts that were taken whole, so
// it may replace the WHERE only once the entries have been placed. No value in remaining means
// that the whole predicate was taken.
struct PushableSet {
  std::vector<EqualityEntry> equalities;
  std::vector<InListEntry> in_lists;
  std::vector<RangeEntry> ranges;
  std::vector<ScalarEntry> scalar_equalities;
  std::vector<CorrelatedEntry> correlated_equalities;
  std::vector<TextEntry> text_matchers;
  std::optional<Predicate> remaining;

  // Ignores remaining, so it tells whether there is anything to place and not whether the WHERE is
  // used up.
  bool empty() const {
    return equalities.empty() && in_lists.empty() && ranges.empty() && scalar_equalities.empty() &&
           correlated_equalities.empty() && text_matchers.empty();
  }
};

// ---- Claims on (variable, property) pairs ----

using PropertyKey = std::pair<std::string, std::string>;
// Marks a property whose single matcher is settled; no further test of it can be pushed.
struct Exclusive {};
// Lets one property take a lower and an upper bound, since those two fit into one Range matcher.
struct Bounds {
  bool lower = false;  // a > or >= bound is taken
  bool upper = false;  // a < or <= bound is taken
};
using Reservations = std::map<PropertyKey, std::variant<Exclusive, Bounds>>;

// Fails when the key is held in either form. In n.age > 5 AND n.age = 7 the range comes first and
// claims the key, so the equality stays in the WHERE.
bool reserve_exclusive(Reservations& reservations, const std::string& var, const std::string& prop) {
  return reservations.try_emplace(PropertyKey{var, prop}, Exclusive{}).second;
}

// In n.age > 5 AND n.age <= 9 AND n.age > 7, the first test claims the lower side, the second the
// upper side, and the third is refused because the lower side is taken. A key held as Exclusive
// refuses both sides.
bool reserve_bound(Reservations& reservations, const std::string& var, const std::string& prop, bool lower) {
  const auto [found, fresh] = reservations.try_emplace(PropertyKey{var, prop}, Bounds{lower, !lower});
  if (fresh) return true;
  auto* bounds = std::get_if<Bounds>(&found->second);
  if (bounds == nullptr) return false;
  bool& side = lower ? bounds->lower : bounds->upper;
  if (side) return false;
  side = true;
  return true;
}

// ---- Extraction ----

// What the operands of one WHERE are read against.
struct Lookups {
  const std::vector<std::string>& variables;  // the node variables of the patterns, repeats kept
  const NameSet& prior_nodes;
  const NameSet& prior_scalars;
  const QueryParams& params;
  const NameSet& spatial_names;  // property names a node resolves through its spatial settings
};

// The state of one walk over a WHERE. The claims pass from conjunct to conjunct through it, so the
// leftmost usable test of a property wins. It refers to the Lookups, which must outlive it.
struct Extraction {
  const Lookups& in;
  PushableSet set;
  Reservations reservations;
};

bool is_pattern_variable(const Lookups& in, const std::string& name) {
  return std::ranges::find(in.variables, name) != in.variables.end();
}

// v.k of a pattern variable whose k is an ordinary stored property; nullptr for anything else.
const E::PropertyAccess* pattern_access(const Expression& expr, const Lookups& in) {
  const auto* access = std::get_if<E::PropertyAccess>(&expr.kind);
  if (access == nullptr || !is_pattern_variable(in, access->variable)) return nullptr;
  if (in.spatial_names.contains(access->property)) return nullptr;
  return access;
}

struct ConstantTest {
  std::string var;
  std::string prop;
  Value value;
  // False for a test written as 5 < n.age; extract_range then mirrors the operator so that the
  // property stands on the left.
  bool property_on_left = true;
};

std::optional<ConstantTest> access_against_constant(const Expression& access, const Expression& constant,
                                                    const Lookups& in, bool property_on_left) {
  const E::PropertyAccess* pa = pattern_access(access, in);
  if (pa == nullptr) return std::nullopt;
  std::optional<Value> value = detail::literal_or_param(constant, in.params);
  if (!value) return std::nullopt;
  return ConstantTest{pa->variable, pa->property, std::move(*value), property_on_left};
}

std::optional<ConstantTest> property_comparison(const P::Comparison& c, const Lookups& in) {
  if (auto test = access_against_constant(c.left, c.right, in, true)) return test;
  return access_against_constant(c.right, c.left, in, false);
}

// Treats id(n) = 7 as an equality on a property named id, so it shares its claim with n.id = 7.
// The argument has to be a bare pattern variable.
std::optional<ConstantTest> id_against_constant(const Expression& call, const Expression& constant,
                                                const Lookups& in) {
  const auto* function = std::get_if<E::FunctionCall>(&call.kind);
  if (function == nullptr || function->name != "id" || function->args.empty()) return std::nullopt;
  const auto* variable = std::get_if<E::Variable>(&function->args.front().kind);
  if (variable == nullptr || !is_pattern_variable(in, variable->name)) return std::nullopt;
  std::optional<Value> value = detail::literal_or_param(constant, in.params);
  if (!value) return std::nullopt;
  return ConstantTest{variable->name, "id", std::move(*value)};
}

// id(...) is recognised for equality alone; extract_range uses property_comparison directly, so
// id(n) > 7 stays in the WHERE.
std::optional<ConstantTest> constant_equality(const P::Comparison& c, const Lookups& in) {
  if (auto test = property_comparison(c, in)) return test;
  if (auto test = id_against_constant(c.left, c.right, in)) return test;
  return id_against_constant(c.right, c.left, in);
}

// b.x = a.y between a pattern variable and a node bound by an earlier MATCH, either order.
std::optional<CorrelatedEntry> correlated_equality(const P::Comparison& c, const Lookups& in) {
  const auto* left = std::get_if<E::PropertyAccess>(&c.left.kind);
  const auto* right = std::get_if<E::PropertyAccess>(&c.right.kind);
  if (left == nullptr || right == nullptr || left->variable == right->variable) return std::nullopt;
  // Both names are checked here because this function reads the accesses directly and does not go
  // through pattern_access, which filters the spatial names elsewhere.
  if (in.spatial_names.contains(left->property) || in.spatial_names.contains(right->property)) return std::nullopt;
  // With a from an earlier MATCH and b in this one, both b.x = a.y and a.y = b.x give the entry b,
  // x, a, y. The prior nodes exclude the current pattern variables, so at most one of the two
  // directions applies.
  if (is_pattern_variable(in, left->variable) && in.prior_nodes.contains(right->variable)) {
    return CorrelatedEntry{left->variable, left->property, right->variable, right->property};
  }
  if (is_pattern_variable(in, right->variable) && in.prior_nodes.contains(left->variable)) {
    return CorrelatedEntry{right->variable, right->property, left->variable, left->property};
  }
  return std::nullopt;
}

std::optional<ScalarEntry> access_against_scalar(const Expression& access, const Expression& other,
                                                 const Lookups& in) {
  const E::PropertyAccess* pa = pattern_access(access, in);
  const auto* scalar = std::get_if<E::Variable>(&other.kind);
  if (pa == nullptr || scalar == nullptr || !in.prior_scalars.contains(scalar->name)) return std::nullopt;
  return ScalarEntry{pa->variable, pa->property, scalar->name};
}

std::optional<ScalarEntry> scalar_equality(const P::Comparison& c, const Lookups& in) {
  if (auto entry = access_against_scalar(c.left, c.right, in)) return entry;
  return access_against_scalar(c.right, c.left, in);
}

// nullopt: the conjunct was taken whole; otherwise what stays of it.
using Rest = std::optional<Predicate>;

// Tries a constant first, then a property of an earlier node, then an earlier scalar. Once a form
// is recognised but its key is taken, the conjunct is handed back whole without trying the next
// form.
Rest extract_equality(const Predicate& p, const P::Comparison& c, Extraction& x) {
  if (std::optional<ConstantTest> test = constant_equality(c, x.in)) {
    if (!reserve_exclusive(x.reservations, test->var, test->prop)) return p;
    x.set.equalities.push_back({std::move(test->var), std::move(test->prop), std::move(test->value)});
    return std::nullopt;
  }
  if (std::optional<CorrelatedEntry> entry = correlated_equality(c, x.in)) {
    if (!reserve_exclusive(x.reservations, entry->var, entry->prop)) return p;
    x.set.correlated_equalities.push_back(std::move(*entry));
    return std::nullopt;
  }
  if (std::optional<ScalarEntry> entry = scalar_equality(c, x.in)) {
    if (!reserve_exclusive(x.reservations, entry->var, entry->prop)) return p;
    x.set.scalar_equalities.push_back(std::move(*entry));
    return std::nullopt;
  }
  return p;
}

// Expects one of the four range operators; any other would count as an upper bound.
bool is_lower_bound(ComparisonOp op) { return op == ComparisonOp::GreaterThan || op == ComparisonOp::GreaterThanEq; }

Rest extract_range(const Predicate& p, const P::Comparison& c, Extraction& x) {
  std::optional<ConstantTest> test = property_comparison(c, x.in);
  if (!test) return p;
  // For 5 < n.age the operator is mirrored to GreaterThan, so the claim goes to the lower side and
  // the entry reads n.age > 5.
  const ComparisonOp op = test->property_on_left ? c.op : detail::mirrored(c.op);
  if (!reserve_bound(x.reservations, test->var, test->prop, is_lower_bound(op))) return p;
  x.set.ranges.push_back({std::move(test->var), std::move(test->prop), op, std::move(test->value)});
  return std::nullopt;
}

Rest extract_comparison(const Predicate& p, const P::Comparison& c, Extraction& x) {
  switch (c.op) {
    case ComparisonOp::Equals: return extract_equality(p, c, x);
    case ComparisonOp::LessThan:
    case ComparisonOp::LessThanEq:
    case ComparisonOp::GreaterThan:
    case ComparisonOp::GreaterThanEq: return extract_range(p, c, x);
    // Operators such as <> have no entry list and stay in the WHERE.
    default: return p;
  }
}

Rest extract_in_list(const Predicate& p, const P::In& in, Extraction& x) {
  const E::PropertyAccess* pa = pattern_access(in.expr, x.in);
  if (pa == nullptr) return p;
  std::vector<Value> values;
  for (const Expression& item : in.list) {
    const auto* literal = std::get_if<E::Literal>(&item.kind);
    // One item that is no literal keeps the whole list in the WHERE, since a matcher with part of
    // the values would reject nodes that the full list accepts.
    if (literal == nullptr) return p;
    values.push_back(literal->value);
  }
  // Claimed after all items have been checked, so a list that cannot be pushed does not block a
  // later test of the same property.
  if (!reserve_exclusive(x.reservations, pa->variable, pa->property)) return p;
  x.set.in_lists.push_back({pa->variable, pa->property, std::move(values)});
  return std::nullopt;
}

// The case mapping of toLower(x) or toUpper(x) (one argument); none for any other expression.
std::optional<mt::TextCase> case_mapping(const E::FunctionCall& call) {
  // The names are compared in lower case, so the parsed call has to carry its name in that form to
  // be recognised.
  if (call.args.size() != 1 || call.distinct) return std::nullopt;
  if (call.name == "tolower" || call.name == "tolowercase") return mt::TextCase::Lower;
  if (call.name == "toupper" || call.name == "touppercase") return mt::TextCase::Upper;
  return std::nullopt;
}

// The matcher of a text test of `v.k` or of toLower(v.k) / toUpper(v.k) against `text`, with
// the property read it tests; none for any other subject.
std::optional<std::pair<const E::PropertyAccess*, pm::PropertyMatcher>> text_matcher(const Expression& subject,
                                                                                   mt::TextTest test, std::string text,
                                                                                   const Lookups& in) {
  // The returned pointer refers into subject, so the result is usable only while that expression
  // exists.
  if (const E::PropertyAccess* pa = pattern_access(subject, in)) {
    switch (test) {
      case mt::TextTest::StartsWith: return std::pair{pa, pm::PropertyMatcher{mt::StartsWith{std::move(text)}}};
      case mt::TextTest::Contains: return std::pair{pa, pm::PropertyMatcher{mt::Contains{std::move(text)}}};
      case mt::TextTest::EndsWith: return std::pair{pa, pm::PropertyMatcher{mt::EndsWith{std::move(text)}}};
    }
  }
  const auto* call = std::get_if<E::FunctionCall>(&subject.kind);
  const std::optional<mt::TextCase> mapping = call != nullptr ? case_mapping(*call) : std::nullopt;
  // call is not null here whenever mapping has a value, because the mapping was computed from it.
  const E::PropertyAccess* pa = mapping ? pattern_access(call->args.front(), in) : nullptr;
  if (pa == nullptr) return std::nullopt;
  return std::pair{pa, pm::PropertyMatcher{mt::CaseMappedText{*mapping, test, std::move(text)}}};
}

// A text matcher only narrows the candidates: the WHERE keeps the exact test. The case-mapped
// form narrows to the nodes whose text, mapped, passes: toLower and toUpper give Null for any
// value that is no String, and a Null subject never passes a text test.
Rest extract_text(const Predicate& p, const P::StringTest& test, mt::TextTest kind, Extraction& x) {
  const std::optional<Value> pattern = detail::literal_or_param(test.pattern, x.in.params);
  // A pattern that is unknown while planning or is no String cannot build a matcher. An empty text
  // is left out as well: every string starts with, ends with and contains it, so it would hardly
  // narrow anything.
  if (!pattern || !pattern->is(datatypes::Kind::String) || pattern->as_string().empty()) return p;
  auto matcher = text_matcher(test.expr, kind, std::string(pattern->as_string()), x.in);
  if (!matcher) return p;
  const E::PropertyAccess* pa = matcher->first;
  // A refused claim costs nothing but the narrowing, as the predicate is returned in both cases. A
  // granted one blocks later tests: in n.name STARTS WITH 'A' AND n.name = 'Ab' the equality stays
  // in the WHERE.
  if (reserve_exclusive(x.reservations, pa->variable, pa->property)) {
    x.set.text_matchers.push_back({pa->variable, pa->property, std::move(matcher->second)});
  }
  return p;
}

// The conjunct is not dropped but rewritten to test a ready-made set of the same values, so the
// list is not parsed again for it. Because something stays, a WHERE with such a conjunct does not
// count as subsumed.
Rest extract_in_expression(const Predicate& p, const P::InExpression& in, Extraction& x) {
  const E::PropertyAccess* pa = pattern_access(in.expr, x.in);
  if (pa == nullptr) return p;
  const std::optional<Value> list = detail::literal_or_param(in.list_expr, x.in.params);
  if (!list) return p;
  if (!reserve_exclusive(x.reservations, pa->variable, pa->property)) return p;
  std::vector<Value> values = executor::parse_list_value(*list);
  // The values are copied here because the next line moves them into the set of the rewritten
  // predicate.
  x.set.in_lists.push_back({pa->variable, pa->property, values});
  return Predicate{P::InLiteralSet{in.expr, datatypes::MembershipSet(std::move(values))}};
}

Rest extract_from_predicate(const Predicate& p, Extraction& x);

// The left side is read first, so its claims win over those of the right. with_stack guards both
// calls because a long chain of ANDs makes a deep tree.
Rest extract_conjunction(const P::And& conjunction, Extraction& x) {
  Rest left = common::with_stack([&] { return extract_from_predicate(*conjunction.left, x); });
  Rest right = common::with_stack([&] { return extract_from_predicate(*conjunction.right, x); });
  // When both sides were taken, right is empty too and the result says that the whole conjunction
  // is gone. For n.a = 1 AND n.b <> 2 the left side is taken and n.b <> 2 alone remains.
  if (!left) return right;
  if (!right) return left;
  return Predicate{P::And{{std::move(*left), std::move(*right)}}};
}

Rest extract_from_predicate(const Predicate& p, Extraction& x) {
  if (const auto* conjunction = std::get_if<P::And>(&p.kind)) return extract_conjunction(*conjunction, x);
  if (const auto* c = std::get_if<P::Comparison>(&p.kind)) return extract_comparison(p, *c, x);
  if (const auto* in = std::get_if<P::In>(&p.kind)) return extract_in_list(p, *in, x);
  if (const auto* in = std::get_if<P::InExpression>(&p.kind)) return extract_in_expression(p, *in, x);
  if (const auto* t = std::get_if<P::StartsWith>(&p.kind)) return extract_text(p, *t, mt::TextTest::StartsWith, x);
  if (const auto* t = std::get_if<P::EndsWith>(&p.kind)) return extract_text(p, *t, mt::TextTest::EndsWith, x);
  if (const auto* t = std::get_if<P::Contains>(&p.kind)) return extract_text(p, *t, mt::TextTest::Contains, x);
  // OR, NOT and other forms stay whole. A test below an OR must not become a matcher, because a
  // node failing it can still pass through the other branch.
  return p;
}

// The keys the patterns test already are taken before any conjunct is read.
PushableSet extract_pushable_equalities(const Predicate& predicate, const Lookups& in,
                                        const std::vector<PropertyKey>& pattern_keys) {
  Extraction x{in, {}, {}};
  // With (n {age: 5}) WHERE n.age = 6 the key is claimed up front, so the conjunct stays and still
  // filters; the matcher for 5 is not replaced.
  for (const PropertyKey& key : pattern_keys) x.reservations.try_emplace(key, Exclusive{});
  x.set.remaining = extract_from_predicate(predicate, x);
  return std::move(x.set);
}

// ---- The patterns of one MATCH ----

std::vector<std::string> collect_pattern_variables(std::span<const ast::Pattern> patterns) {
  std::vector<std::string> names;
  for (const ast::Pattern& pattern : patterns) {
    for (const pm::PatternElement& element : pattern.elements) {
      const auto* node = std::get_if<pm::NodePattern>(&element);
      if (node != nullptr && node->variable) names.push_back(*node->variable);
    }
  }
  return names;
}

// Anonymous nodes are skipped, since a WHERE has no name to reach them by.
std::vector<PropertyKey> collect_pattern_property_keys(std::span<const ast::Pattern> patterns) {
  std::vector<PropertyKey> keys;
  for (const ast::Pattern& pattern : patterns) {
    for (const pm::PatternElement& element : pattern.elements) {
      const auto* node = std::get_if<pm::NodePattern>(&element);
      if (node == nullptr || !node->variable || !node->properties) continue;
      for (const auto& [prop, matcher] : *node->properties) keys.emplace_back(*node->variable, prop);
    }
  }
  return keys;
}

const ast::MatchClause* as_any_match(const ast::Clause& clause) {
  if (const auto* match = std::get_if<ast::MatchClause>(&clause.form)) return match;
  // The pointer converts because OptionalMatchClause derives from MatchClause; callers can thus
  // treat both kinds alike.
  return std::get_if<ast::OptionalMatchClause>(&clause.form);
}

// The node variables of the MATCH clauses before `index`, scope not considered.
NameSet collect_prior_node_vars(std::span<const ast::Clause> clauses, std::size_t index,
                                const std::vector<std::string>& current) {
  NameSet names;
  for (const ast::Clause& clause : clauses.first(index)) {
    const ast::MatchClause* match = as_any_match(clause);
    if (match == nullptr) continue;
    for (std::string& name : collect_pattern_variables(match->patterns)) names.insert(std::move(name));
  }
  // A name used again in the current patterns counts as a pattern variable and not as a prior
  // node, which keeps the two roles in correlated_equality apart.
  for (const std::string& name : current) names.erase(name);
  return names;
}

// The names WITH, UNWIND and LOAD CSV clauses before `index` bind, scope not considered.
NameSet collect_prior_scalar_vars(std::span<const ast::Clause> clauses, std::size_t index) {
  NameSet names;
  for (const ast::Clause& clause : clauses.first(index)) {
    if (const auto* with = std::get_if<ast::WithClause>(&clause.form)) {
      for (const ast::ReturnItem& item : with->items) {
        // An alias replaces the expression's own name: WITH a.x AS t adds t. An unaliased item
        // that is no bare variable adds nothing.
        if (item.alias) {
          names.insert(*item.alias);
        } else if (const auto* variable = std::get_if<E::Variable>(&item.expression.kind)) {
          names.insert(variable->name);
        }
      }
    } else if (const auto* unwind = std::get_if<ast::UnwindClause>(&clause.form)) {
      names.insert(unwind->alias);
    } else if (const auto* load = std::get_if<ast::LoadCsvClause>(&clause.form)) {
      names.insert(load->variable);
    }
  }
  return names;
}

// ---- Placing what was extracted ----

pm::NodePattern* first_node_of(std::vector<ast::Pattern>& patterns, const std::string& var) {
  for (ast::Pattern& pattern : patterns) {
    for (pm::PatternElement& element : pattern.elements) {
      auto* node = std::get_if<pm::NodePattern>(&element);
      if (node != nullptr && node->variable == var) return node;
    }
  }
  return nullptr;
}

// Creates the property map on demand. The pointer leads into patterns and is valid only while
// their elements stay where they are.
pm::PropertyMatchers* matchers_of(std::vector<ast::Pattern>& patterns, const std::string& var) {
  pm::NodePattern* node = first_node_of(patterns, var);
  if (node == nullptr) return nullptr;
  if (!node->properties) node->properties.emplace();
  return &*node->properties;
}

// Fails when no node has the variable or the property already has a matcher; try_emplace then
// leaves the existing matcher in place.
bool place(std::vector<ast::Pattern>& patterns, const std::string& var, const std::string& prop,
           pm::PropertyMatcher matcher) {
  pm::PropertyMatchers* matchers = matchers_of(patterns, var);
  return matchers != nullptr && matchers->try_emplace(prop, std::move(matcher)).second;
}

pm::PropertyMatcher single_bound(ComparisonOp op, Value value) {
  switch (op) {
    case ComparisonOp::LessThan: return mt::LessThan{std::move(value)};
    case ComparisonOp::LessThanEq: return mt::LessOrEqual{std::move(value)};
    case ComparisonOp::GreaterThan: return mt::GreaterThan{std::move(value)};
    // Stands for GreaterThanEq, as callers pass nothing but the four range operators.
    default: return mt::GreaterOrEqual{std::move(value)};
  }
}

// The Range of an existing single bound and a new bound on the other side; none otherwise.
std::optional<mt::Range> merged_range(const pm::PropertyMatcher& existing, ComparisonOp op, const Value& value) {
  const bool inclusive = op == ComparisonOp::LessThanEq || op == ComparisonOp::GreaterThanEq;
  if (!is_lower_bound(op)) {
    if (const auto* m = std::get_if<mt::GreaterThan>(&existing)) return mt::Range{m->value, false, value, inclusive};
    if (const auto* m = std::get_if<mt::GreaterOrEqual>(&existing)) return mt::Range{m->value, true, value, inclusive};
    return std::nullopt;
  }
  if (const auto* m = std::get_if<mt::LessThan>(&existing)) return mt::Range{value, inclusive, m->value, false};
  if (const auto* m = std::get_if<mt::LessOrEqual>(&existing)) return mt::Range{value, inclusive, m->value, true};
  return std::nullopt;
}

// The first bound of a property becomes a plain one-sided matcher and the second turns it into a
// Range, whichever side came first. On failure the existing matcher is left as it was.
bool place_range(std::vector<ast::Pattern>& patterns, RangeEntry& entry) {
  pm::PropertyMatchers* matchers = matchers_of(patterns, entry.var);
  if (matchers == nullptr) return false;
  const auto found = matchers->find(entry.prop);
  if (found == matchers->end()) {
    matchers->emplace(entry.prop, single_bound(entry.op, std::move(entry.value)));
    return true;
  }
  std::optional<mt::Range> range = merged_range(found->second, entry.op, entry.value);
  if (!range) return false;
  found->second = std::move(*range);
  return true;
}

// Places every entry it can, in the fixed list order; true when every entry was placed.
bool apply_pushables(std::vector<ast::Pattern>& patterns, PushableSet& set) {
  // The &= does not short-circuit, so placing goes on after a failure. The entries are moved from,
  // which leaves only remaining usable in the set afterwards.
  bool all_placed = true;
  for (EqualityEntry& e : set.equalities) all_placed &= place(patterns, e.var, e.prop, mt::Equals{std::move(e.value)});
  for (InListEntry& e : set.in_lists) {
    all_placed &= place(patterns, e.var, e.prop, mt::In{datatypes::MembershipSet(std::move(e.values))});
  }
  for (RangeEntry& e : set.ranges) all_placed &= place_range(patterns, e);
  for (ScalarEntry& e : set.scalar_equalities) all_placed &= place(patterns, e.var, e.prop, mt::EqualsVar{e.scalar});
  for (CorrelatedEntry& e : set.correlated_equalities) {
    all_placed &= place(patterns, e.var, e.prop, mt::EqualsNodeProp{e.other_var, e.other_prop});
  }
  for (TextEntry& e : set.text_matchers) all_placed &= place(patterns, e.var, e.prop, std::move(e.matcher));
  return all_placed;
}

// Property names that a node resolves through a spatial configuration rather than reading one
// stored column; pattern matchers read the column, so a test of one of them stays in the WHERE.
NameSet spatial_property_names(const dir_graph::DirGraph& graph) {
  // The names are pooled over all node types: once one type has a location configured, a test on
  // location is not pushed for a node of any label.
  NameSet names;
  for (const auto& [node_type, config] : graph.spatial_configs) {
    if (config.location) names.insert("location");
    if (config.geometry) names.insert("geometry");
    for (const auto& [name, coordinates] : config.points) names.insert(name);
    for (const auto& [name, property] : config.shapes) names.insert(name);
  }
  return names;
}

void push_into_match(std::span<const ast::Clause> clauses, std::size_t index, ast::MatchClause& match,
                     Predicate& where, const QueryParams& params, const NameSet& spatial_names) {
  const std::vector<std::string> variables = collect_pattern_variables(match.patterns);
  const NameSet prior_nodes = collect_prior_node_vars(clauses, index, variables);
  const NameSet prior_scalars = collect_prior_scalar_vars(clauses, index);
  // Holds references to the locals above and to the arguments, so it must not leave this call.
  const Lookups in{variables, prior_nodes, prior_scalars, params, spatial_names};
  PushableSet set = extract_pushable_equalities(where, in, collect_pattern_property_keys(match.patterns));
  if (set.empty()) return;
  // A WHERE pushed completely stays as written: it then repeats what the patterns test.
  if (apply_pushables(match.patterns, set) && set.remaining) where = std::move(*set.remaining);
}

// ---- Subsumption ----

bool same_values(const std::vector<Value>& a, const std::vector<Value>& b) {
  // Order and length count: the lists 1, 2 and 2, 1 differ. A false answer merely makes the caller
  // keep its WHERE.
  return std::ranges::equal(a, b, [](const Value& x, const Value& y) { return x == y; });
}

// Asks for equality and not for implication: a given GreaterThan 7 does not satisfy a wanted
// GreaterThan 5. The index test first makes the std::get calls valid, and matcher kinds without a
// case here count as different.
bool same_matcher(const pm::PropertyMatcher& wanted, const pm::PropertyMatcher& given) {
  if (wanted.index() != given.index()) return false;
  if (const auto* m = std::get_if<mt::Equals>(&wanted)) return m->value == std::get<mt::Equals>(given).value;
  if (const auto* m = std::get_if<mt::GreaterThan>(&wanted)) return m->value == std::get<mt::GreaterThan>(given).value;
  if (const auto* m = std::get_if<mt::GreaterOrEqual>(&wanted)) {
    return m->value == std::get<mt::GreaterOrEqual>(given).value;
  }
  if (const auto* m = std::get_if<mt::LessThan>(&wanted)) return m->value == std::get<mt::LessThan>(given).value;
  if (const auto* m = std::get_if<mt::LessOrEqual>(&wanted)) return m->value == std::get<mt::LessOrEqual>(given).value;
  if (const auto* m = std::get_if<mt::In>(&wanted)) return same_values(m->set.values, std::get<mt::In>(given).set.values);
  if (const auto* m = std::get_if<mt::Range>(&wanted)) {
    const auto& g = std::get<mt::Range>(given);
    return m->lower == g.lower && m->upper == g.upper && m->lower_inclusive == g.lower_inclusive &&
           m->upper_inclusive == g.upper_inclusive;
  }
  return false;
}

// A node from which nothing is wanted holds trivially. The given node may have further matchers;
// they do not matter for the answer.
bool node_holds(const pm::NodePattern& wanted, const pm::PatternElement& given_element) {
  if (!wanted.properties || wanted.properties->empty()) return true;
  const auto* given = std::get_if<pm::NodePattern>(&given_element);
  if (given == nullptr || !given->properties) return false;
  return std::ranges::all_of(*wanted.properties, [&](const auto& entry) {
    const auto found = given->properties->find(entry.first);
    return found != given->properties->end() && same_matcher(entry.second, found->second);
  });
}

// Indexes given by the positions of wanted, so both must have the same patterns and elements.
// where_subsumed_by_pattern ensures this by deriving one from a copy of the other.
bool patterns_hold(const std::vector<ast::Pattern>& wanted, std::span<const ast::Pattern> given) {
  for (std::size_t p = 0; p < wanted.size(); ++p) {
    for (std::size_t e = 0; e < wanted[p].elements.size(); ++e) {
      const auto* node = std::get_if<pm::NodePattern>(&wanted[p].elements[e]);
      if (node != nullptr && !node_holds(*node, given[p].elements[e])) return false;
    }
  }
  return true;
}

}  // namespace

void pass_push_where_into_match(ast::CypherQuery& query, const PlannerContext& context) {
  const NameSet spatial_names = spatial_property_names(context.graph);
  std::vector<ast::Clause>& clauses = query.clauses;
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    // An OPTIONAL MATCH is pushed into only from the WHERE it carries itself, whose failure yields
    // null rows and does not drop the row.
    if (auto* optional = std::get_if<ast::OptionalMatchClause>(&clauses[i].form)) {
      if (optional->where_clause) {
        push_into_match(clauses, i, *optional, optional->where_clause->predicate, context.params, spatial_names);
      }
      continue;  // a WHERE clause after an OPTIONAL MATCH filters its null rows too
    }
    auto* match = std::get_if<ast::MatchClause>(&clauses[i].form);
    if (match == nullptr || i + 1 >= clauses.size()) continue;
    // Only a WHERE directly after the MATCH is used; with another clause in between, the patterns
    // stay unchanged.
    if (auto* where = std::get_if<ast::WhereClause>(&clauses[i + 1].form)) {
      push_into_match(clauses, i, *match, where->predicate, context.params, spatial_names);
    }
  }
}

bool where_subsumed_by_pattern(const Predicate& predicate, std::span<const ast::Pattern> patterns,
                               const QueryParams& params) {
  const std::vector<std::string> variables = collect_pattern_variables(patterns);
  // With no prior names, tests against earlier nodes or scalars are not recognised and stay in
  // remaining, which makes the answer false.
  const NameSet none;
  const Lookups in{variables, none, none, params, none};
  // No pattern keys are passed, unlike in push_into_match: tests the patterns already hold must be
  // extracted here so that they can be compared.
  PushableSet set = extract_pushable_equalities(predicate, in, {});
  if (set.remaining || !set.scalar_equalities.empty() || !set.correlated_equalities.empty() ||
      !set.text_matchers.empty()) {
    return false;
  }
  // The stripped copy receives exactly the matchers the WHERE asks for. If n.age = 5 was pushed,
  // the copy and the pattern both hold Equals 5 and the answer is true; for n.age = 6 against a
  // pattern with 5 the values differ and it is false.
  std::vector<ast::Pattern> bare(patterns.begin(), patterns.end());
  for (ast::Pattern& pattern : bare) {
    for (pm::PatternElement& element : pattern.elements) {
      if (auto* node = std::get_if<pm::NodePattern>(&element)) node->properties.reset();
    }
  }
  if (!apply_pushables(bare, set)) return false;
  return patterns_hold(bare, patterns);
}

}  // namespace ombrel::graph::languages::cypher::planner
