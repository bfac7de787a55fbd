#pragma once
#include <span>

#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/analysis_procedures/analysis_columns.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_guard.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::languages::cypher::executor::analysis_procedures {

// refresh_stats: drops the graph's edge-type caches, recounts the type connectivity (one walk
// of every edge whose endpoints both exist) into its cache, and gives one row per (source
// type, edge type, target type) sorted by the three names: columns src_type, edge_type,
// tgt_type (Strings) and count (Int64), each only when yielded. Fails, leaving the caches as
// they were, when none is yielded or `guard` has stopped the query.
[[nodiscard]] AnalysisRows execute_refresh_stats(const dir_graph::DirGraph& graph,
                                                 std::span<const ast::YieldItem> yield_items,
                                                 rule_procedures::RuleGuard guard);

}  // namespace ombrel::graph::languages::cypher::executor::analysis_procedures
