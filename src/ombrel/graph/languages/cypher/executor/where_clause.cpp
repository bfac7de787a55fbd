/*
 * Judges a predicate against one result row in three-valued logic. evaluate_predicate_tristate
 * picks the PredicateEvaluator overload for the predicate's form; the logical forms call back into
 * it for their operands, while the others work on expressions, subqueries or labels through the
 * executor. An error ends the evaluation at once and is passed up, so the order in which operands
 * are evaluated decides which error is reported. Unknown is an ordinary answer, and the forms
 * differ in when a Null operand leads to it.
 */
#include <utility>
#include <vector>

#include "ombrel/datatypes/membership.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/tristate_comparison.hpp"
#include "ombrel/graph/languages/cypher/executor/value_text_parsing.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Kind;
using datatypes::Truth;
using datatypes::Value;
using Pred = ast::Predicate;
using TruthOutcome = Outcome<Truth>;

Truth truth_of(bool b) { return b ? Truth::True : Truth::False; }

// Unknown stays Unknown, so NOT cannot turn an undecided comparison into True.
Truth negation(Truth t) {
  if (t == Truth::Unknown) return t;
  return t == Truth::True ? Truth::False : Truth::True;
}

enum class StringTest { kStartsWith, kEndsWith, kContains };

// The tests compare bytes exactly, and an empty pattern passes all three.
bool passes(StringTest test, std::string_view text, std::string_view pattern) {
  switch (test) {
    case StringTest::kStartsWith: return text.starts_with(pattern);
    case StringTest::kEndsWith: return text.ends_with(pattern);
    case StringTest::kContains: return text.find(pattern) != std::string_view::npos;
  }
  return false;
}

// One overload per predicate form; each keeps its locals out of the others' frames.
struct PredicateEvaluator {
  const CypherExecutor& executor;
  const ResultRow& row;

  [[gnu::noinline]] TruthOutcome operator()(const Pred::Comparison& p) const {
    // Both sides are evaluated before comparing, so a Null on the left does not hide an error on
    // the right.
    const auto left = executor.evaluate_expression(p.left, row);
    if (!left.has_value()) return std::unexpected(left.error());
    const auto right = executor.evaluate_expression(p.right, row);
    if (!right.has_value()) return std::unexpected(right.error());
    return evaluate_comparison_tristate(*left, p.op, *right);
  }
  // Only False settles the answer early. An Unknown left side still needs the right one, since
  // Unknown AND False is False. When the left is False the right is not evaluated, and an error in
  // it stays unseen.
  [[gnu::noinline]] TruthOutcome operator()(const Pred::And& p) const {
    const auto left = executor.evaluate_predicate_tristate(*p.left, row);
    if (!left.has_value() || *left == Truth::False) return left;
    const auto right = executor.evaluate_predicate_tristate(*p.right, row);
    if (!right.has_value() || *right == Truth::False) return right;
    return *left == Truth::Unknown || *right == Truth::Unknown ? Truth::Unknown : Truth::True;
  }
  // The mirror of And: True settles it, so Unknown OR True is True, while Unknown OR False stays
  // Unknown.
  [[gnu::noinline]] TruthOutcome operator()(const Pred::Or& p) const {
    const auto left = executor.evaluate_predicate_tristate(*p.left, row);
    if (!left.has_value() || *left == Truth::True) return left;
    const auto right = executor.evaluate_predicate_tristate(*p.right, row);
    if (!right.has_value() || *right == Truth::True) return right;
    return *left == Truth::False && *right == Truth::False ? Truth::False : Truth::Unknown;
  }
  [[gnu::noinline]] TruthOutcome operator()(const Pred::Xor& p) const {
    // No single side decides an exclusive or, so the right side is evaluated even when the left is
    // Unknown.
    const auto left = executor.evaluate_predicate_tristate(*p.left, row);
    if (!left.has_value()) return left;
    const auto right = executor.evaluate_predicate_tristate(*p.right, row);
    if (!right.has_value()) return right;
    if (*left == Truth::Unknown || *right == Truth::Unknown) return Truth::Unknown;
    return truth_of(*left != *right);
  }
  [[gnu::noinline]] TruthOutcome operator()(const Pred::Not& p) const {
    const auto inner = executor.evaluate_predicate_tristate(*p.operand, row);
    if (!inner.has_value()) return inner;
    return negation(*inner);
  }
  TruthOutcome operator()(const Pred::IsNull& p) const { return null_test(p.operand, true); }
  TruthOutcome operator()(const Pred::IsNotNull& p) const { return null_test(p.operand, false); }
  [[gnu::noinline]] TruthOutcome operator()(const Pred::In& p) const {
    const auto value = executor.evaluate_expression(p.expr, row);
    if (!value.has_value()) return std::unexpected(value.error());
    // Tested after the value is evaluated, so its error still surfaces, and before the Null test,
    // so that even Null is not in an empty list.
    if (p.list.empty()) return Truth::False;
    if (value->is_null()) return Truth::Unknown;
    bool saw_unknown = false;
    for (const ast::Expression& item : p.list) {
      const auto member = executor.evaluate_expression(item, row);
      if (!member.has_value()) return std::unexpected(member.error());
      const Truth equal = datatypes::predicate_values_equal(*value, *member);
      if (equal == Truth::True) return Truth::True;
      // An Unknown is remembered rather than returned because a later item may still be equal:
      // False, Unknown, True gives True, and False, Unknown gives Unknown.
      saw_unknown = saw_unknown || equal == Truth::Unknown;
    }
    return saw_unknown ? Truth::Unknown : Truth::False;
  }
  // The set answers Unknown for a Null value before it looks at its size: an empty set is
  // tested here first, so that nothing is in it.
  [[gnu::noinline]] TruthOutcome operator()(const Pred::InLiteralSet& p) const {
    const auto value = executor.evaluate_expression(p.expr, row);
    if (!value.has_value()) return std::unexpected(value.error());
    if (p.values.values.empty()) return Truth::False;
    return p.values.kleene_in(*value);
  }
  TruthOutcome operator()(const Pred::StartsWith& p) const { return string_test(p, StringTest::kStartsWith); }
  TruthOutcome operator()(const Pred::EndsWith& p) const { return string_test(p, StringTest::kEndsWith); }
  TruthOutcome operator()(const Pred::Contains& p) const { return string_test(p, StringTest::kContains); }
  [[gnu::noinline]] TruthOutcome operator()(const Pred::Exists& p) const {
    // The where clause is passed as a pointer, null when the subquery has none. The result is a
    // plain yes or no, so EXISTS is never Unknown.
    const auto found = executor.evaluate_exists_subquery(
        p.patterns, p.pattern_groups, p.where_clause.has_value() ? &**p.where_clause : nullptr, row);
    if (!found.has_value()) return std::unexpected(found.error());
    return truth_of(*found);
  }
  [[gnu::noinline]] TruthOutcome operator()(const Pred::InExpression& p) const {
    const auto value = executor.evaluate_expression(p.expr, row);
    if (!value.has_value()) return std::unexpected(value.error());
    const auto list = executor.evaluate_expression(p.list_expr, row);
    if (!list.has_value()) return std::unexpected(list.error());
    if (list->is_null()) return Truth::Unknown;
    if (list->is(Kind::List)) return datatypes::kleene_contains_linear(*value, list->as_list());
    // A value that is not a List goes through parse_list_value: the String "[1, 2]" is searched as
    // the items 1 and 2, and a number yields no items.
    const std::vector<Value> items = parse_list_value(*list);
    return datatypes::kleene_contains_linear(*value, items);
  }
  TruthOutcome operator()(const Pred::LabelCheck& p) const {
    const std::uint32_t* node = row.nodes.get(p.variable);
    // A variable not bound to a node, or a node for which the backend has no type, gives False and
    // not Unknown, so NOT over the check gives True. The pointer test must come first, as the
    // second test dereferences it.
    if (node == nullptr || !executor.graph.backend.node_type_of(*node).has_value()) return Truth::False;
    return truth_of(dir_graph::node_has_label(executor.graph, *node, storage::InternedKey::from_name(p.label)));
  }

  [[gnu::noinline]] TruthOutcome null_test(const ast::Expression& operand, bool wanted_null) const {
    const auto value = executor.evaluate_expression(operand, row);
    if (!value.has_value()) return std::unexpected(value.error());
    return truth_of(value->is_null() == wanted_null);
  }
  [[gnu::noinline]] TruthOutcome string_test(const Pred::StringTest& p, StringTest test) const {
    const auto text = executor.evaluate_expression(p.expr, row);
    if (!text.has_value()) return std::unexpected(text.error());
    const auto pattern = executor.evaluate_expression(p.pattern, row);
    if (!pattern.has_value()) return std::unexpected(pattern.error());
    // Null is tested before the kinds: with Null on either side the answer is Unknown, while the
    // number 5 STARTS WITH 'a' is False, and its negation therefore True.
    if (text->is_null() || pattern->is_null()) return Truth::Unknown;
    if (!text->is(Kind::String) || !pattern->is(Kind::String)) return Truth::False;
    return truth_of(passes(test, text->as_string(), pattern->as_string()));
  }
};

}  // namespace

Outcome<Truth> CypherExecutor::evaluate_predicate_tristate(const ast::Predicate& predicate,
                                                           const ResultRow& row) const {
  // std::visit is given the variant through the cast to the base. It must be callable for every
  // alternative, so a new predicate form needs an overload in PredicateEvaluator. The evaluator
  // holds only references and lives for this one call.
  return std::visit(PredicateEvaluator{*this, row}, static_cast<const ast::Predicate::Kind::Base&>(predicate.kind));
}

}  // namespace ombrel::graph::languages::cypher::executor
