#pragma once
#include <optional>
#include <string>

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

// The whole of `predicate` as a test of relationship variable `rel` alone (its properties and
// type, literals and parameters of `params`); none when any part of it reads anything else.
std::optional<core::pattern_matching::RelEdgePredicate> compile_relationship_predicate(const ast::Predicate& predicate,
                                                                                       const std::string& rel,
                                                                                       const QueryParams& params);

}  // namespace ombrel::graph::languages::cypher::planner
