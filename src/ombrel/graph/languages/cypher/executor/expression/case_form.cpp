/*
 * Evaluates a CASE expression for one row in two steps: a WHEN is chosen, then its result is
 * evaluated. evaluate_case uses the simple chooser when the form has an operand and the searched
 * one otherwise. Both give back a pointer into the form rather than a value, so branches not taken
 * are never evaluated.
 */
#include "ombrel/datatypes/filtering.hpp"
#include "ombrel/graph/languages/cypher/executor/expression/forms.hpp"

namespace ombrel::graph::languages::cypher::executor::expression {
namespace {

using datatypes::Kind;

// The simple form's match: lists and maps element by element, everything else as scalars
// (Int64 1 matches Float64 1.0); Null matches nothing.
bool case_values_match(const Value& operand, const Value& candidate) {
  // CASE null WHEN null THEN 1 ELSE 2 END therefore gives 2.
  if (operand.is_null() || candidate.is_null()) return false;
  const bool both_lists = operand.is(Kind::List) && candidate.is(Kind::List);
  const bool both_maps = operand.is(Kind::Map) && candidate.is(Kind::Map);
  // An Unknown comparison counts as no match, and the next WHEN is tried.
  if (both_lists || both_maps) return datatypes::predicate_values_equal(operand, candidate) == datatypes::Truth::True;
  return datatypes::scalar_values_equal(operand, candidate);
}

// The result expression of the first matching WHEN, nullptr when none matches.
Outcome<const ast::Expression*> simple_case_choice(const CypherExecutor& executor, const ast::Expression::Case& form,
                                                   const ast::Expression& operand_expr, const ResultRow& row) {
  // Evaluated once, ahead of the loop: every WHEN is compared with the same value, and a failing
  // operand fails the whole CASE.
  const auto operand = executor.evaluate_expression(operand_expr, row);
  if (!operand.has_value()) return std::unexpected(operand.error());
  for (const auto& [condition, result] : form.when_clauses) {
    const auto* candidate_expr = std::get_if<ast::Expression>(&condition.kind);
    if (candidate_expr == nullptr) continue;
    const auto candidate = executor.evaluate_expression(*candidate_expr, row);
    if (!candidate.has_value()) return std::unexpected(candidate.error());
    if (case_values_match(*operand, *candidate)) return &result;
  }
  return nullptr;
}

// The searched form's choice: the first WHEN whose predicate is True, with Unknown passed over
// like False. Later conditions are not evaluated, so a failure in one of them stays unseen.
Outcome<const ast::Expression*> searched_case_choice(const CypherExecutor& executor,
                                                     const ast::Expression::Case& form, const ResultRow& row) {
  for (const auto& [condition, result] : form.when_clauses) {
    const auto* predicate = std::get_if<ast::Predicate>(&condition.kind);
    if (predicate == nullptr) continue;
    const auto truth = executor.evaluate_predicate_tristate(*predicate, row);
    if (!truth.has_value()) return std::unexpected(truth.error());
    if (*truth == datatypes::Truth::True) return &result;
  }
  return nullptr;
}

}  // namespace

[[gnu::noinline]] ValueOutcome evaluate_case(const CypherExecutor& executor, const ast::Expression::Case& form,
                                             const ResultRow& row) {
  const auto choice = form.operand.has_value() ? simple_case_choice(executor, form, **form.operand, row)
                                               : searched_case_choice(executor, form, row);
  if (!choice.has_value()) return std::unexpected(choice.error());
  // A null pointer means that no WHEN matched, which is not a failure: it leads to ELSE, or to
  // Null without one.
  if (*choice != nullptr) return executor.evaluate_expression(**choice, row);
  if (form.else_expr.has_value()) return executor.evaluate_expression(**form.else_expr, row);
  return Value::null();
}

}  // namespace ombrel::graph::languages::cypher::executor::expression
