#pragma once
#include <span>

#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/planner/planner_context.hpp"

// WHERE pushdown: simple conjuncts of a WHERE become property matchers of the node patterns
// of the MATCH they filter, so candidates are tested (or found through an index) while the
// pattern is matched instead of after whole rows are built.
namespace ombrel::graph::languages::cypher::planner {

// Pushes the WHERE of every MATCH and OPTIONAL MATCH into its node patterns. A WHERE that was
// pushed completely stays as written; one pushed in part keeps only what was not pushed. A
// test of a spatial property name of the graph is never pushed.
void pass_push_where_into_match(ast::CypherQuery& query, const PlannerContext& context);

// True when every conjunct of `predicate` is an equality, IN list or range on a node of
// `patterns` that the patterns' property matchers already test with the same values.
bool where_subsumed_by_pattern(const ast::Predicate& predicate, std::span<const ast::Pattern> patterns,
                               const QueryParams& params);

}  // namespace ombrel::graph::languages::cypher::planner
