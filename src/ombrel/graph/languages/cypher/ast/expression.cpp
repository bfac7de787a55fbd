/*
 * Answers two questions about a syntax tree, whether grouping meets an aggregate call in it and
 * whether a CASE tests one, with a single recursive walk steered by a Sought value. The public
 * functions at the end start the walk in reaches, which dispatches on the expression variant and
 * goes back and forth with predicate_reaches wherever a predicate is nested in an expression. The
 * walk keeps no state, changes nothing in the tree and stops at the first hit. The special members
 * of Case and MapLiteral are also defined here.
 */
#include "ombrel/graph/languages/cypher/ast/expression.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "common/overloaded.hpp"

namespace ombrel::graph::languages::cypher::ast {
namespace {

// The written size has to follow the list: too many names fail to compile, while too few leave
// empty entries at the end, on which the front() call in the lookup is not allowed.
constexpr std::array<std::string_view, 16> kAggregateNames = {
    "sum",   "avg",    "min",     "max",     "std",      "mean",     "mode",            "count",
    "stdev", "median", "average", "collect", "variance", "var_samp", "percentile_cont", "percentile_disc",
};

// What a walk over the children that count for grouping looks for: an aggregate call, or an
// aggregate in the operand or a WHEN condition of a CASE, which the grouping cannot compute.
enum class Sought : std::uint8_t { kAggregate, kAggregateInCaseTest };

bool reaches(const Expression& expr, Sought sought);

bool any_reaches(const std::vector<Expression>& items, Sought sought) {
  return std::any_of(items.begin(), items.end(), [sought](const Expression& e) { return reaches(e, sought); });
}

// An absent child reaches nothing. The first dereference opens the optional, the second the Box.
bool optional_reaches(const std::optional<common::Box<Expression>>& child, Sought sought) {
  return child && reaches(**child, sought);
}

bool string_test_reaches(const Predicate::StringTest& p, Sought sought) {
  return reaches(p.expr, sought) || reaches(p.pattern, sought);
}

// Predicates inside an expression count only where they compare or test values.
bool predicate_reaches(const Predicate& predicate, Sought sought) {
  // StartsWith, EndsWith and Contains each need a lambda of their own. A single one taking the
  // base StringTest would lose overload resolution to the catch-all, which matches the derived
  // type exactly, and the answer would silently become false. A new alternative without a lambda
  // ends up in the catch-all too.
  return std::visit(
      common::Overloaded{
          [sought](const Predicate::Comparison& p) { return reaches(p.left, sought) || reaches(p.right, sought); },
          [sought](const Predicate::StartsWith& p) { return string_test_reaches(p, sought); },
          [sought](const Predicate::EndsWith& p) { return string_test_reaches(p, sought); },
          [sought](const Predicate::Contains& p) { return string_test_reaches(p, sought); },
          [sought](const Predicate::InExpression& p) {
            return reaches(p.expr, sought) || reaches(p.list_expr, sought);
          },
          [sought](const Predicate::In& p) { return reaches(p.expr, sought) || any_reaches(p.list, sought); },
          [](const auto&) { return false; },
      },
      predicate.kind);
}

bool binary_reaches(const Expression::Operands& e, Sought sought) {
  return reaches(*e.left, sought) || reaches(*e.right, sought);
}

// Searches for plain aggregates whatever the outer walk seeks, since here the position inside the
// CASE is already established.
bool case_test_has_aggregate(const Expression::Case& e) {
  if (optional_reaches(e.operand, Sought::kAggregate)) return true;
  return std::any_of(e.when_clauses.begin(), e.when_clauses.end(), [](const auto& when) {
    // The searched form stores a Predicate in the condition, the simple form an Expression to
    // compare with the operand.
    return std::visit(common::Overloaded{
                          [](const Predicate& p) { return predicate_reaches(p, Sought::kAggregate); },
                          [](const Expression& x) { return reaches(x, Sought::kAggregate); },
                      },
                      when.first.kind);
  });
}

bool reaches(const Expression& expr, Sought sought) {
  using E = Expression;
  // As in predicate_reaches, the operators are listed one by one because a lambda on their base
  // Operands would lose to the catch-all.
  return std::visit(
      common::Overloaded{
          [sought](const E::FunctionCall& e) {
            // The name decides only when plain aggregates are sought. In the other mode sum(x) is
            // no hit by itself, but its arguments are still walked, so sum(CASE WHEN count(x) > 1
            // THEN 1 END) is found.
            return (sought == Sought::kAggregate && is_aggregate_function_name(e.name)) || any_reaches(e.args, sought);
          },
          [sought](const E::Add& e) { return binary_reaches(e, sought); },
          [sought](const E::Subtract& e) { return binary_reaches(e, sought); },
          [sought](const E::Multiply& e) { return binary_reaches(e, sought); },
          [sought](const E::Divide& e) { return binary_reaches(e, sought); },
          [sought](const E::Modulo& e) { return binary_reaches(e, sought); },
          [sought](const E::Concat& e) { return binary_reaches(e, sought); },
          [sought](const E::IndexAccess& e) { return reaches(*e.expr, sought) || reaches(*e.index, sought); },
          [sought](const E::Negate& e) { return reaches(*e.operand, sought); },
          [sought](const E::ExprPropertyAccess& e) { return reaches(*e.expr, sought); },
          [sought](const E::ListLiteral& e) { return any_reaches(e.items, sought); },
          [sought](const E::Case& e) {
            // The tests are examined in this mode only; the results and the ELSE are walked in
            // both, which also finds a CASE nested in a result.
            if (sought == Sought::kAggregateInCaseTest && case_test_has_aggregate(e)) return true;
            return std::any_of(e.when_clauses.begin(), e.when_clauses.end(),
                               [sought](const auto& when) { return reaches(when.second, sought); }) ||
                   optional_reaches(e.else_expr, sought);
          },
          [sought](const E::ListComprehension& e) {
            return reaches(*e.list_expr, sought) || optional_reaches(e.map_expr, sought);
          },
          [sought](const E::ListSlice& e) {
            return reaches(*e.expr, sought) || optional_reaches(e.start, sought) || optional_reaches(e.end, sought);
          },
          [sought](const E::MapProjection& e) {
            // Only an Alias carries an expression; for the other items get_if gives null.
            return std::any_of(e.items.begin(), e.items.end(), [sought](const MapProjectionItem& item) {
              const auto* alias = std::get_if<MapProjectionItem::Alias>(&item.kind);
              return alias != nullptr && reaches(alias->expr, sought);
            });
          },
          [sought](const E::MapLiteral& e) {
            return std::any_of(e.entries.begin(), e.entries.end(),
                               [sought](const auto& entry) { return reaches(entry.second, sought); });
          },
          [sought](const E::PredicateExpr& e) { return predicate_reaches(*e.predicate, sought); },
          [](const auto&) { return false; },
      },
      expr.kind);
}

}  // namespace

Expression::Case::Case() = default;
Expression::Case::Case(std::optional<common::Box<Expression>> operand,
                       std::vector<std::pair<CaseCondition, Expression>> when_clauses,
                       std::optional<common::Box<Expression>> else_expr)
    : operand(std::move(operand)), when_clauses(std::move(when_clauses)), else_expr(std::move(else_expr)) {}
Expression::Case::Case(const Case&) = default;
// noexcept matters to vectors of expressions: a growing vector copies its elements, here whole
// trees, if their move may throw.
Expression::Case::Case(Case&&) noexcept = default;
Expression::Case& Expression::Case::operator=(const Case&) = default;
Expression::Case& Expression::Case::operator=(Case&&) noexcept = default;
Expression::Case::~Case() = default;

Expression::MapLiteral::MapLiteral() = default;
Expression::MapLiteral::MapLiteral(std::vector<std::pair<std::string, Expression>> entries)
    : entries(std::move(entries)) {}
Expression::MapLiteral::MapLiteral(const MapLiteral&) = default;
Expression::MapLiteral::MapLiteral(MapLiteral&&) noexcept = default;
Expression::MapLiteral& Expression::MapLiteral::operator=(const MapLiteral&) = default;
Expression::MapLiteral& Expression::MapLiteral::operator=(MapLiteral&&) noexcept = default;
Expression::MapLiteral::~MapLiteral() = default;

// Asked for every function call a row evaluates: the first byte settles most names without a
// call of memcmp.
bool is_aggregate_function_name(std::string_view name) {
  // The length test comes first and keeps an empty name away from front(). For "floor", both
  // "count" and "stdev" pass on length and fail on the first byte, so no full comparison takes
  // place.
  return std::any_of(kAggregateNames.begin(), kAggregateNames.end(), [name](std::string_view aggregate) {
    return aggregate.size() == name.size() && aggregate.front() == name.front() && aggregate == name;
  });
}

bool is_aggregate_expression(const Expression& expr) { return reaches(expr, Sought::kAggregate); }

// Independent of is_aggregate_expression: for CASE WHEN count(x) > 1 THEN 1 ELSE 0 END this is
// true and that one false, so a false answer there does not make this check superfluous.
bool has_aggregate_in_case_test(const Expression& expr) { return reaches(expr, Sought::kAggregateInCaseTest); }

}  // namespace ombrel::graph::languages::cypher::ast
