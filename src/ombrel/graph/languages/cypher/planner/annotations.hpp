#pragma once
#include <vector>

#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/planner/planner_context.hpp"

// Pattern annotations: a variable-length relationship of a fixed 1 or 2 hops lowered into plain
// hops, and the flags that let the matcher do less work where the query cannot tell the
// difference. The marking passes run last, so their flags describe the final pattern direction.
namespace ombrel::graph::languages::cypher::planner {

// Replaces an anonymous, unfiltered relationship of exactly 1 or 2 hops written with a
// variable length by that many plain hops, in patterns of at most 2 hops and outside path
// assignments.
void pass_lower_fixed_var_length_hops(ast::CypherQuery& query, const PlannerContext& context);

// Clears `needs_path_info` on the anonymous variable-length relationships of `patterns` whose
// individual paths cannot show: the only relationship, or one sharing no type with the others.
void mark_private_var_length_edges(std::vector<ast::Pattern>& patterns);

// True for min and max, and for collect and count with DISTINCT: results that do not depend on
// how often each input row occurs.
bool is_distinct_safe_aggregate(const ast::Expression& expr);

// Applies the private-edge rule to every EXISTS pattern of the query and to the patterns of a
// MATCH whose rows only reach a projection that counts each value once.
void pass_mark_fast_var_length_paths(ast::CypherQuery& query, const PlannerContext& context);

// Clears `needs_path_info` on every relationship of a MATCH of one fixed-length pattern whose
// relationship types are pairwise distinct: no relationship can then be reused.
void pass_mark_disjoint_fixed_trails(ast::CypherQuery& query, const PlannerContext& context);

// Sets `skip_target_type_check` on a directed, typed relationship whose every type only ever
// reaches nodes of the single label of the node after it.
void pass_mark_skip_target_type_check(ast::CypherQuery& query, const PlannerContext& context);

}  // namespace ombrel::graph::languages::cypher::planner
