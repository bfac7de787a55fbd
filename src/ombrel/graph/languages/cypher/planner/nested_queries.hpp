#pragma once
#include "ombrel/graph/languages/cypher/planner/planner_context.hpp"

namespace ombrel::graph::languages::cypher::planner {

// Runs the whole pass table over the query to the right of every top-level UNION and over
// every CALL { } body, with the same context; a body whose patterns start from imported
// variables runs without the seed-ignoring fusion passes.
void pass_optimize_nested_queries(ast::CypherQuery& query, const PlannerContext& context);

}  // namespace ombrel::graph::languages::cypher::planner
