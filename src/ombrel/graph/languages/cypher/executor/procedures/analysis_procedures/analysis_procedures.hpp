#pragma once
#include <span>
#include <string_view>

#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/analysis_procedures/analysis_columns.hpp"
#include "ombrel/graph/languages/cypher/executor/helpers.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_guard.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph

// The code-graph procedures: questions about graphs a code-graph builder wrote (File and
// Function nodes, IMPORTS and use edges, revs and rev_fp lists), all read by exact,
// case-sensitive names.
namespace ombrel::graph::languages::cypher::executor::analysis_procedures {

// Runs the code-graph procedure `name` ("affected_tests", "rev_diff", "dead_code" or
// "refresh_stats", matched exactly) with the CALL's parameters and resolved YIELD items, under
// `guard`; the procedure's rows or its message. Any other name fails with "internal error:
// entered unreachable code: non-analysis procedure routed to analysis dispatcher: {name}".
// Only refresh_stats writes, and only the graph's statistics caches.
[[nodiscard]] AnalysisRows execute_analysis_procedure(std::string_view name, const dir_graph::DirGraph& graph,
                                                      const CallParams& params,
                                                      std::span<const ast::YieldItem> yield_items,
                                                      rule_procedures::RuleGuard guard);

}  // namespace ombrel::graph::languages::cypher::executor::analysis_procedures
