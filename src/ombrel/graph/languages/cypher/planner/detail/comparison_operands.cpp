/*
 * Gives the pushdown passes the constant side of a comparison and the operator that fits once that
 * constant is on the right, so `5 < n.age` can be handled as `n.age > 5`.
 */
#include "ombrel/graph/languages/cypher/planner/detail/comparison_operands.hpp"

namespace ombrel::graph::languages::cypher::planner::detail {

std::optional<datatypes::Value> literal_or_param(const ast::Expression& expr, const QueryParams& params) {
  if (const auto* literal = std::get_if<ast::Expression::Literal>(&expr.kind)) return literal->value;
  if (const auto* parameter = std::get_if<ast::Expression::Parameter>(&expr.kind)) {
    const auto found = params.find(parameter->name);
    // A name absent from `params` ends in the final nullopt, not in a Null value.
    if (found != params.end()) return found->second;
  }
  return std::nullopt;
}

ast::ComparisonOp mirrored(ast::ComparisonOp op) {
  using ast::ComparisonOp;
  switch (op) {
    case ComparisonOp::LessThan: return ComparisonOp::GreaterThan;
    case ComparisonOp::LessThanEq: return ComparisonOp::GreaterThanEq;
    case ComparisonOp::GreaterThan: return ComparisonOp::LessThan;
    case ComparisonOp::GreaterThanEq: return ComparisonOp::LessThanEq;
    default: return op;
  }
}

}  // namespace ombrel::graph::languages::cypher::planner::detail
