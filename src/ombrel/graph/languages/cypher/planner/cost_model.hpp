#pragma once
#include <cstdint>

#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/planner/planner_context.hpp"

// Static evaluation costs of expressions and predicates, fixed weights per tree node kind and
// built-in function, and the reordering that puts the cheaper side of AND and OR first so that
// short-circuit evaluation skips the dearer side more often. Sums wrap modulo 2^32.
namespace ombrel::graph::languages::cypher::planner {

std::uint32_t estimate_expression_cost(const ast::Expression& expr);
std::uint32_t estimate_predicate_cost(const ast::Predicate& predicate);

// `predicate` with the sides of every AND and OR, bottom-up, cheaper first; equal costs keep
// the written order, XOR keeps its order, and nothing inside EXISTS or expressions is entered.
ast::Predicate reorder_predicate(ast::Predicate predicate);

// Reorders the WHERE of every MATCH and OPTIONAL MATCH and every WHERE clause; the WHERE of a
// WITH and all other clauses stay.
void pass_reorder_predicates_by_cost(ast::CypherQuery& query, const PlannerContext& context);

}  // namespace ombrel::graph::languages::cypher::planner
