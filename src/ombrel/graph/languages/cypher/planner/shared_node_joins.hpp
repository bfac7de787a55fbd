#pragma once
#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/planner/planner_context.hpp"

// Patterns that meet at a node: joined into one path on that node, so that the walk reaches it
// once instead of joining a row of one pattern with every match of the other.
namespace ombrel::graph::languages::cypher::planner {

// Joins into one path, at the shared node, the patterns of a MATCH that share a node variable at
// an end of each (one of them reversed where the node is its first), and a MATCH of one pattern
// into the plain MATCH of one pattern before it when they meet so and their relationships can be
// no relationship of the other (every one typed, no type in both). A shared node that both
// patterns test in different ways, a property test reading another variable, a named path, a
// named variable-length relationship on a side that would be reversed, and a MATCH whose
// grouping right after it counts by the shared node (the two-MATCH count fusion serves it) stay
// as written.
void pass_join_patterns_on_shared_nodes(ast::CypherQuery& query, const PlannerContext& context);

}  // namespace ombrel::graph::languages::cypher::planner
