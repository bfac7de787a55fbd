#pragma once
#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/planner/planner_context.hpp"

// Narrowing hints: LIMIT, DISTINCT and UNWIND facts written into the clauses so that the
// executor does less work. Each pass reads only the top-level clause list.
namespace ombrel::graph::languages::cypher::planner {

// Sets `consume_source` on an UNWIND of a bare variable that no later clause reads.
void pass_narrow_unwind_source(ast::CypherQuery& query, const PlannerContext& context);

// Turns ORDER BY, SKIP s, LIMIT m with literal counts into ORDER BY, LIMIT s+m, SKIP s, so
// that the ordering keeps only its top s+m rows, as it does for a LIMIT alone.
void pass_widen_limit_over_skip(ast::CypherQuery& query, const PlannerContext& context);

// Moves a literal LIMIT after the RETURN of the query's only MATCH, its first clause, into
// that MATCH's `limit_hint` and removes the LIMIT clause.
void pass_push_limit_into_match(ast::CypherQuery& query, const PlannerContext& context);

// Sets `group_limit_hint` on a grouping RETURN or WITH directly followed by a literal LIMIT;
// the LIMIT stays.
void pass_push_limit_into_aggregate(ast::CypherQuery& query, const PlannerContext& context);

// Sets `distinct_node_hint` on a MATCH whose RETURN only matters once per node of one
// variable: a DISTINCT projection of it, or aggregates that repeated rows do not change.
void pass_push_distinct_into_match(ast::CypherQuery& query, const PlannerContext& context);

}  // namespace ombrel::graph::languages::cypher::planner
