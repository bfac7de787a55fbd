#pragma once
#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/planner/planner_context.hpp"

// The order of MATCH work: which of several MATCH clauses runs first, where a cycle starts,
// from which end a path is walked and in which order the patterns of one MATCH are matched.
// Each pass only reorders whole clauses, patterns or elements; the rows found stay the same,
// and a statistic the graph has not built yet is never built here.
namespace ombrel::graph::languages::cypher::planner {

// Sorts each run of adjacent plain MATCH clauses sharing a node variable: by relationship
// counts when every clause has a cost, else id-anchored clauses first. A run in which one
// clause's property tests read a variable another clause of the run binds stays as written.
void pass_reorder_match_clauses(ast::CypherQuery& query, const PlannerContext& context);

// Rotates a closed pattern (a)-...-(a) of plain typed hops to start at a node more than four
// times more selective, walking backwards when the relationship entering that node is rarer.
// Only a cycle whose closing node is its bare variable is rotated.
void pass_reorder_cyclic_pattern_edges(ast::CypherQuery& query, const PlannerContext& context);

// Reverses a path whose last node is more than five times more selective than its first,
// flipping every direction and edge-filter anchor. Paths bound to a path variable or holding a
// named variable-length relationship (whose list follows the walk) stay.
void pass_optimize_pattern_start_node(ast::CypherQuery& query, const PlannerContext& context);

// Sorts the patterns of each MATCH with two or more patterns by the estimate of their first
// node; equal estimates keep their order.
void pass_reorder_match_patterns(ast::CypherQuery& query, const PlannerContext& context);

}  // namespace ombrel::graph::languages::cypher::planner
