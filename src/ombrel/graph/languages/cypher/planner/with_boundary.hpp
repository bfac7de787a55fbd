#pragma once
#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/planner/planner_context.hpp"

// Rewrites across WITH boundaries: a WITH that only renames or passes variables along is
// removed, or its work moved to the other side, so that the passes after it see one
// MATCH ... RETURN shape. Each rewrite is all-or-nothing: a refusal leaves the clause list as
// it was.
namespace ombrel::graph::languages::cypher::planner {

// Moves the WHERE of a WITH directly after a MATCH into a WHERE clause before the WITH, when
// it reads only variables the WITH passes through unchanged.
void pass_hoist_with_where(ast::CypherQuery& query, const PlannerContext& context);

// Deletes every WITH that passes variables through unchanged, when no variable it drops is
// used again.
void pass_fold_pass_through_with(ast::CypherQuery& query, const PlannerContext& context);

// Deletes a renaming WITH directly before the final RETURN and its ORDER BY, SKIP and LIMIT,
// substituting its items into them; result column names stay the same.
void pass_fold_aliasing_with(ast::CypherQuery& query, const PlannerContext& context);

// Turns WITH ... ORDER BY/SKIP/LIMIT ... RETURN into RETURN ... ORDER BY/SKIP/LIMIT with the
// WITH's items substituted.
void pass_hoist_terminal_return_over_with_top_k(ast::CypherQuery& query, const PlannerContext& context);

}  // namespace ombrel::graph::languages::cypher::planner
