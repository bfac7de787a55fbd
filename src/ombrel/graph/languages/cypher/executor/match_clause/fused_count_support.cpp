/*
 * Finishes counts made elsewhere, in two independent steps that share no state. One rewrites an
 * expression over counts into one over literals, recursing through its arithmetic operands. The
 * other filters, sorts and cuts a list of node counts, in that order.
 */
#include "ombrel/graph/languages/cypher/executor/match_clause/fused_count_support.hpp"

#include <algorithm>

namespace ombrel::graph::languages::cypher::executor::match_clause {

namespace {

using Expr = ast::Expression;

// The empty test must come first, as front() on an empty argument list is undefined.
bool counts_star(const Expr::FunctionCall& call) {
  return call.args.empty() || std::holds_alternative<Expr::Star>(call.args.front().kind);
}

// Replaces the counts under `expr` when it is a `Form`; no change otherwise.
template <class Form>
void substitute_operands(Expr& expr, std::int64_t star_count, std::int64_t argument_count) {
  auto* form = std::get_if<Form>(&expr.kind);
  if (form == nullptr) return;
  *form->left = substitute_count_with_value(*form->left, star_count, argument_count);
  *form->right = substitute_count_with_value(*form->right, star_count, argument_count);
}

}  // namespace

Expr substitute_count_with_value(const Expr& expr, std::int64_t star_count, std::int64_t argument_count) {
  if (const auto* call = std::get_if<Expr::FunctionCall>(&expr.kind); call != nullptr && call->name == "count") {
    return Expr{Expr::Literal{datatypes::Value::int64(counts_star(*call) ? star_count : argument_count)}};
  }
  Expr copy = expr;
  if (auto* negate = std::get_if<Expr::Negate>(&copy.kind)) {
    *negate->operand = substitute_count_with_value(*negate->operand, star_count, argument_count);
    return copy;
  }
  // An expression holds one form, so at most one of these calls acts. With 5 and 3, count(*) * 2 +
  // count(n.p) becomes 5 * 2 + 3.
  substitute_operands<Expr::Add>(copy, star_count, argument_count);
  substitute_operands<Expr::Subtract>(copy, star_count, argument_count);
  substitute_operands<Expr::Multiply>(copy, star_count, argument_count);
  substitute_operands<Expr::Divide>(copy, star_count, argument_count);
  substitute_operands<Expr::Modulo>(copy, star_count, argument_count);
  return copy;
}

std::vector<NodeCount> trim_counts_to_top_k(std::vector<NodeCount> counts,
                                            const std::optional<ast::AggregateTopK>& top_k) {
  if (!top_k.has_value()) return counts;
  // Dropped before the cut, or zeros would fill an ascending limit: 3, 0, 1 with limit 2 gives 1,
  // 3.
  std::erase_if(counts, [](const NodeCount& pair) { return pair.second <= 0; });
  // Stable, so that ties keep the list's order as the unfused ORDER BY does.
  std::stable_sort(counts.begin(), counts.end(), [&](const NodeCount& a, const NodeCount& b) {
    return top_k->descending ? a.second > b.second : a.second < b.second;
  });
  // Only ever shrinks: resizing a shorter list up to the limit would add pairs of node 0 and count
  // 0.
  if (counts.size() > top_k->limit) counts.resize(top_k->limit);
  return counts;
}

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
