#include "ombrel/graph/languages/cypher/planner/cost_model.hpp"

#include <string_view>
#include <utility>

#include "common/overloaded.hpp"
#include "common/stack_guard.hpp"

namespace ombrel::graph::languages::cypher::planner {

namespace {

using common::Overloaded;
using E = ast::Expression;
using P = ast::Predicate;

struct FunctionWeight {
  std::string_view name;
  std::uint32_t cost;
};

constexpr FunctionWeight kFunctionWeights[] = {
    {"id", 2},         {"abs", 2},       {"size", 2},      {"type", 2},         {"ceil", 2},       {"sqrt", 2},
    {"sign", 2},       {"floor", 2},     {"round", 2},     {"length", 2},       {"tofloat", 2},    {"ceiling", 2},
    {"latitude", 2},   {"tostring", 2},  {"longitude", 2}, {"tointeger", 2},    {"toboolean", 2},  {"trim", 3},
    {"point", 3},      {"ltrim", 3},     {"rtrim", 3},     {"tolower", 3},      {"toupper", 3},    {"distance", 10},
    {"norm", 20},      {"centroid", 30}, {"dot", 40},      {"area", 40},        {"cosine", 40},    {"perimeter", 40},
    {"contains", 50},  {"intersects", 60}, {"vector_score", 200},
};
constexpr std::uint32_t kOtherFunction = 5;

std::uint32_t function_base_cost(std::string_view name) {
  for (const FunctionWeight& weight : kFunctionWeights) {
    if (weight.name == name) return weight.cost;
  }
  return kOtherFunction;
}

std::uint32_t cost_of(const std::optional<common::Box<E>>& expr) {
  return expr ? estimate_expression_cost(**expr) : 0;
}

std::uint32_t sum_of(const std::vector<E>& exprs) {
  std::uint32_t sum = 0;
  for (const E& expr : exprs) sum += estimate_expression_cost(expr);
  return sum;
}

std::uint32_t case_cost(const E::Case& c) {
  std::uint32_t cost = cost_of(c.else_expr);
  for (const auto& [condition, result] : c.when_clauses) cost += estimate_expression_cost(result) + 2;
  return cost;
}

std::uint32_t expression_kind_cost(const E& expr) {
  return std::visit(
      Overloaded{
          [](const E::PropertyAccess&) -> std::uint32_t { return 2; },
          [](const E::Variable&) -> std::uint32_t { return 1; },
          [](const E::Literal&) -> std::uint32_t { return 1; },
          [](const E::Star&) -> std::uint32_t { return 1; },
          [](const E::Parameter&) -> std::uint32_t { return 1; },
          [](const E::FunctionCall& e) { return function_base_cost(e.name) + sum_of(e.args); },
          [](const E::Concat&) -> std::uint32_t { return 5; },
          [](const E::Operands& e) {
            return estimate_expression_cost(*e.left) + estimate_expression_cost(*e.right) + 1;
          },
          [](const E::Negate& e) { return estimate_expression_cost(*e.operand) + 1; },
          [](const E::IndexAccess& e) {
            return estimate_expression_cost(*e.expr) + estimate_expression_cost(*e.index) + 1;
          },
          [](const E::ListSlice& e) {
            return estimate_expression_cost(*e.expr) + cost_of(e.start) + cost_of(e.end) + 1;
          },
          [](const E::ListLiteral& e) { return 1 + sum_of(e.items); },
          [](const E::Case& e) { return case_cost(e); },
          [](const E::PredicateExpr&) -> std::uint32_t { return 3; },
          [](const E::ExprPropertyAccess& e) { return estimate_expression_cost(*e.expr) + 1; },
          [](const E::ListComprehension&) -> std::uint32_t { return 5; },
          [](const E::MapProjection&) -> std::uint32_t { return 5; },
          [](const E::IsNull&) -> std::uint32_t { return 5; },
          [](const E::IsNotNull&) -> std::uint32_t { return 5; },
          [](const E::MapLiteral&) -> std::uint32_t { return 5; },
          [](const E::QuantifiedList&) -> std::uint32_t { return 5; },
          [](const E::Reduce&) -> std::uint32_t { return 5; },
          [](const E::WindowFunction&) -> std::uint32_t { return 5; },
          [](const E::CountSubquery&) -> std::uint32_t { return 5; },
      },
      expr.kind);
}

std::uint32_t predicate_kind_cost(const P& predicate) {
  return std::visit(
      Overloaded{
          [](const P::Comparison& p) {
            return estimate_expression_cost(p.left) + estimate_expression_cost(p.right) + 1;
          },
          [](const P::Operands& p) { return estimate_predicate_cost(*p.left) + estimate_predicate_cost(*p.right); },
          [](const P::Not& p) { return estimate_predicate_cost(*p.operand) + 1; },
          [](const P::IsNull&) -> std::uint32_t { return 2; },
          [](const P::IsNotNull&) -> std::uint32_t { return 2; },
          [](const P::In& p) { return static_cast<std::uint32_t>(p.list.size()) + 3; },
          [](const P::InLiteralSet& p) -> std::uint32_t { return p.values.values.size() < 17 ? 2 : 3; },
          [](const P::StringTest&) -> std::uint32_t { return 5; },
          [](const P::Exists&) -> std::uint32_t { return 100; },
          [](const P::InExpression&) -> std::uint32_t { return 10; },
          [](const P::LabelCheck&) -> std::uint32_t { return 1; },
      },
      predicate.kind);
}

// Orders the two reordered sides of an AND or OR, cheaper first.
template <class Pair>
P ordered_pair(Pair pair) {
  P left = reorder_predicate(std::move(*pair.left));
  P right = reorder_predicate(std::move(*pair.right));
  if (estimate_predicate_cost(right) < estimate_predicate_cost(left)) std::swap(left, right);
  *pair.left = std::move(left);
  *pair.right = std::move(right);
  return P{std::move(pair)};
}

P reordered_kind(P predicate) {
  if (auto* p = std::get_if<P::And>(&predicate.kind)) return ordered_pair(std::move(*p));
  if (auto* p = std::get_if<P::Or>(&predicate.kind)) return ordered_pair(std::move(*p));
  if (auto* p = std::get_if<P::Xor>(&predicate.kind)) {
    *p->left = reorder_predicate(std::move(*p->left));
    *p->right = reorder_predicate(std::move(*p->right));
  } else if (auto* p = std::get_if<P::Not>(&predicate.kind)) {
    *p->operand = reorder_predicate(std::move(*p->operand));
  }
  return predicate;
}

void reorder_in_place(P& predicate) { predicate = reorder_predicate(std::move(predicate)); }

}  // namespace

std::uint32_t estimate_expression_cost(const E& expr) {
  return common::with_stack([&expr] { return expression_kind_cost(expr); });
}

std::uint32_t estimate_predicate_cost(const P& predicate) {
  return common::with_stack([&predicate] { return predicate_kind_cost(predicate); });
}

P reorder_predicate(P predicate) {
  return common::with_stack([&predicate] { return reordered_kind(std::move(predicate)); });
}

void pass_reorder_predicates_by_cost(ast::CypherQuery& query, const PlannerContext&) {
  for (ast::Clause& clause : query.clauses) {
    if (auto* where = std::get_if<ast::WhereClause>(&clause.form)) reorder_in_place(where->predicate);
    ast::MatchClause* match = std::get_if<ast::MatchClause>(&clause.form);
    if (match == nullptr) match = std::get_if<ast::OptionalMatchClause>(&clause.form);
    if (match != nullptr && match->where_clause) reorder_in_place(match->where_clause->predicate);
  }
}

}  // namespace ombrel::graph::languages::cypher::planner
