#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/planner/planner_context.hpp"

// Count fusion: counting queries answered from the counts the storage keeps (type index, edge
// counts per type, an anchor node's adjacency) instead of by matching.
namespace ombrel::graph::languages::cypher::planner {

// count(v) of a variable every row binds (a MATCH variable no OPTIONAL MATCH binds) becomes
// count(*), keeping the column name count(v). Not applied with a WITH or ORDER BY anywhere.
void pass_rewrite_count_bound_var_to_star(ast::CypherQuery& query, const PlannerContext& context);

// MATCH of one relationship at a node given by its id, RETURN a count of the other node:
// FusedCountAnchoredEdges, the anchor resolved now.
void pass_fuse_anchored_edge_count(ast::CypherQuery& query, const PlannerContext& context);

// MATCH of one node or one relationship, RETURN a count (optionally keyed by type or label):
// one of the fused count clauses.
void pass_fuse_count_short_circuits(ast::CypherQuery& query, const PlannerContext& context);

}  // namespace ombrel::graph::languages::cypher::planner

namespace ombrel::graph::languages::cypher::planner::fusion::count {

// A call named "count", not DISTINCT, of `*` or of the bare variable `variable`.
bool is_count_of_var_or_star(const ast::Expression& expr, const std::optional<std::string>& variable);

// A call labels(v) of the bare variable `variable`.
bool is_labels_call(const ast::Expression& expr, const std::optional<std::string>& variable);

// (position of the type key, position of the count) among two items, in either order.
using KeyAndCount = std::pair<std::size_t, std::size_t>;

// A node type key (v.type, v.label or v.node_type unless the graph shadows them; labels(v)
// unless secondary labels are in use) and a count of v or *.
std::optional<KeyAndCount> identify_type_count_pair(const ast::ReturnItem& first, const ast::ReturnItem& second,
                                                    const std::optional<std::string>& variable, bool secondary_labels,
                                                    bool type_shadowing);

// type(r) and count(*) or count(r), in either order.
std::optional<KeyAndCount> identify_edge_type_count_pair(const ast::ReturnItem& first, const ast::ReturnItem& second,
                                                         const std::optional<std::string>& variable);

// The labels once each in written order; none when empty, or when one is carried as a
// secondary label while secondary labels are in use.
std::optional<std::vector<std::string>> disjoint_alternation_branches(const dir_graph::DirGraph& graph,
                                                                      const std::vector<std::string>& labels);

// The fused count of MATCH (n...) RETURN items, or none.
std::optional<ast::Clause> fuse_single_node_count(const core::pattern_matching::NodePattern& node,
                                                  const std::vector<ast::ReturnItem>& items, bool secondary_labels,
                                                  const dir_graph::DirGraph& graph);

}  // namespace ombrel::graph::languages::cypher::planner::fusion::count
