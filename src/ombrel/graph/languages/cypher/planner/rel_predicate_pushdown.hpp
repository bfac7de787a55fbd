#pragma once
#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/planner/planner_context.hpp"

// Relationship predicate pushdown: the parts of a WHERE that test one relationship variable
// become the filter of that relationship's edge, so the matcher rejects relationships while it
// expands them instead of building rows the WHERE would drop.
namespace ombrel::graph::languages::cypher::planner {

// Compiles, for every MATCH directly followed by a WHERE clause, the conjuncts about its
// single-hop relationship variables into their edge filters and leaves the rest in the WHERE;
// WHERE clauses left holding nothing (and any written WHERE true = true) are removed.
void pass_extract_pushable_rel_predicates(ast::CypherQuery& query, const PlannerContext& context);

}  // namespace ombrel::graph::languages::cypher::planner
