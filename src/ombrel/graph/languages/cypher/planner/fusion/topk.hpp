#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/planner/planner_context.hpp"

// Top-k fusion: a sort followed by a literal LIMIT k becomes a clause whose executor keeps only
// the best k candidates while it produces them instead of sorting every row.
namespace ombrel::graph::languages::cypher::planner {

// FusedMatchWithAggregate, RETURN, ORDER BY of the counted alias, LIMIT: the fused clause
// gets the top-k bound; the three clauses stay.
void pass_fuse_match_with_aggregate_top_k(ast::CypherQuery& query, const PlannerContext& context);

// MATCH of one node, optional WHERE, RETURN of plain values, ORDER BY, LIMIT: FusedNodeScanTopK.
void pass_fuse_node_scan_top_k(ast::CypherQuery& query, const PlannerContext& context);

// RETURN with vector_score, ORDER BY that score DESC, LIMIT: FusedVectorScoreTopK.
void pass_fuse_vector_score_order_limit(ast::CypherQuery& query, const PlannerContext& context);

// RETURN with text_bm25, ORDER BY that score, LIMIT: FusedTextBm25TopK.
void pass_fuse_text_bm25_order_limit(ast::CypherQuery& query, const PlannerContext& context);

// RETURN of non-aggregates, ORDER BY, LIMIT: FusedOrderByTopK.
void pass_fuse_order_by_top_k(ast::CypherQuery& query, const PlannerContext& context);

}  // namespace ombrel::graph::languages::cypher::planner

namespace ombrel::graph::languages::cypher::planner::fusion::topk {

// The sort keys over the RETURN items: a key naming an item evaluates that item's expression;
// none when a key would read a RETURN alias, which does not exist before projection.
std::optional<std::vector<ast::FusedSortKey>> resolve_fused_sort_keys(std::span<const ast::OrderItem> order,
                                                                      std::span<const ast::ReturnItem> items);

struct ScoredOrder {
  std::size_t item = 0;  // the score item among the RETURN items
  std::uint64_t limit = 0;
  bool descending = false;
  ast::NullsPlacement nulls = ast::NullsPlacement::Last;
};

// RETURN (no DISTINCT, no aggregate), ORDER BY its first call of `function` alone, valid LIMIT
// at i, i+1, i+2.
std::optional<ScoredOrder> match_scored_order_limit(std::span<ast::Clause> clauses, std::size_t i,
                                                    std::string_view function);

// Removes the RETURN, ORDER BY and LIMIT at i, i+1, i+2 and gives the RETURN.
ast::ReturnClause take_fused_shape(std::vector<ast::Clause>& clauses, std::size_t i);

}  // namespace ombrel::graph::languages::cypher::planner::fusion::topk
