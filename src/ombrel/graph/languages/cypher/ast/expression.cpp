#include "ombrel/graph/languages/cypher/ast/expression.hpp"

#include <algorithm>
#include <array>

#include "common/overloaded.hpp"

namespace ombrel::graph::languages::cypher::ast {
namespace {

constexpr std::array<std::string_view, 16> kAggregateNames = {
    "sum",   "avg",    "min",     "max",     "std",      "mean",     "mode",            "count",
    "stdev", "median", "average", "collect", "variance", "var_samp", "percentile_cont", "percentile_disc",
};

bool any_aggregate(const std::vector<Expression>& items) {
  return std::any_of(items.begin(), items.end(),
                     [](const Expression& e) { return is_aggregate_expression(e); });
}

bool optional_aggregate(const std::optional<common::Box<Expression>>& child) {
  return child && is_aggregate_expression(**child);
}

bool string_test_has_aggregate(const Predicate::StringTest& p) {
  return is_aggregate_expression(p.expr) || is_aggregate_expression(p.pattern);
}

// Predicates inside an expression count only where they compare or test values.
bool predicate_has_aggregate(const Predicate& predicate) {
  return std::visit(
      common::Overloaded{
          [](const Predicate::Comparison& p) {
            return is_aggregate_expression(p.left) || is_aggregate_expression(p.right);
          },
          [](const Predicate::StartsWith& p) { return string_test_has_aggregate(p); },
          [](const Predicate::EndsWith& p) { return string_test_has_aggregate(p); },
          [](const Predicate::Contains& p) { return string_test_has_aggregate(p); },
          [](const Predicate::InExpression& p) {
            return is_aggregate_expression(p.expr) || is_aggregate_expression(p.list_expr);
          },
          [](const Predicate::In& p) { return is_aggregate_expression(p.expr) || any_aggregate(p.list); },
          [](const auto&) { return false; },
      },
      predicate.kind);
}

bool binary_has_aggregate(const Expression::Operands& e) {
  return is_aggregate_expression(*e.left) || is_aggregate_expression(*e.right);
}

}  // namespace

Expression::Case::Case() = default;
Expression::Case::Case(std::optional<common::Box<Expression>> operand,
                       std::vector<std::pair<CaseCondition, Expression>> when_clauses,
                       std::optional<common::Box<Expression>> else_expr)
    : operand(std::move(operand)), when_clauses(std::move(when_clauses)), else_expr(std::move(else_expr)) {}
Expression::Case::Case(const Case&) = default;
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
  return std::any_of(kAggregateNames.begin(), kAggregateNames.end(), [name](std::string_view aggregate) {
    return aggregate.size() == name.size() && aggregate.front() == name.front() && aggregate == name;
  });
}

bool is_aggregate_expression(const Expression& expr) {
  using E = Expression;
  return std::visit(
      common::Overloaded{
          [](const E::FunctionCall& e) { return is_aggregate_function_name(e.name) || any_aggregate(e.args); },
          [](const E::Add& e) { return binary_has_aggregate(e); },
          [](const E::Subtract& e) { return binary_has_aggregate(e); },
          [](const E::Multiply& e) { return binary_has_aggregate(e); },
          [](const E::Divide& e) { return binary_has_aggregate(e); },
          [](const E::Modulo& e) { return binary_has_aggregate(e); },
          [](const E::Concat& e) { return binary_has_aggregate(e); },
          [](const E::IndexAccess& e) {
            return is_aggregate_expression(*e.expr) || is_aggregate_expression(*e.index);
          },
          [](const E::Negate& e) { return is_aggregate_expression(*e.operand); },
          [](const E::ExprPropertyAccess& e) { return is_aggregate_expression(*e.expr); },
          [](const E::ListLiteral& e) { return any_aggregate(e.items); },
          [](const E::Case& e) {
            return std::any_of(e.when_clauses.begin(), e.when_clauses.end(),
                               [](const auto& when) { return is_aggregate_expression(when.second); }) ||
                   optional_aggregate(e.else_expr);
          },
          [](const E::ListComprehension& e) {
            return is_aggregate_expression(*e.list_expr) || optional_aggregate(e.map_expr);
          },
          [](const E::ListSlice& e) {
            return is_aggregate_expression(*e.expr) || optional_aggregate(e.start) || optional_aggregate(e.end);
          },
          [](const E::MapProjection& e) {
            return std::any_of(e.items.begin(), e.items.end(), [](const MapProjectionItem& item) {
              const auto* alias = std::get_if<MapProjectionItem::Alias>(&item.kind);
              return alias != nullptr && is_aggregate_expression(alias->expr);
            });
          },
          [](const E::MapLiteral& e) {
            return std::any_of(e.entries.begin(), e.entries.end(),
                               [](const auto& entry) { return is_aggregate_expression(entry.second); });
          },
          [](const E::PredicateExpr& e) { return predicate_has_aggregate(*e.predicate); },
          [](const auto&) { return false; },
      },
      expr.kind);
}

}  // namespace ombrel::graph::languages::cypher::ast
