/*
 * Routes a code-graph procedure call to its implementation by comparing the name against a fixed
 * chain of names, and hands over the guard and the YIELD items.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/analysis_procedures/analysis_procedures.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "ombrel/graph/languages/cypher/executor/procedures/analysis_procedures/affected_tests.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/analysis_procedures/dead_code.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/analysis_procedures/refresh_stats.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/analysis_procedures/rev_procedures.hpp"

namespace ombrel::graph::languages::cypher::executor::analysis_procedures {

// The guard is owned by this call and moved into the one branch that runs, so it must not be used
// after a branch is taken. Names are compared case-sensitively, so a caller has to pass the
// lower-case form.
AnalysisRows execute_analysis_procedure(std::string_view name, const dir_graph::DirGraph& graph,
                                        const CallParams& params, std::span<const ast::YieldItem> yield_items,
                                        rule_procedures::RuleGuard guard) {
  if (name == "rev_diff") return execute_rev_diff(graph, params, yield_items, std::move(guard));
  if (name == "dead_code") return execute_dead_code(graph, params, yield_items, std::move(guard));
  // Takes no parameters, so whatever the CALL supplied in params is not looked at.
  if (name == "refresh_stats") return execute_refresh_stats(graph, yield_items, std::move(guard));
  if (name == "affected_tests") return execute_affected_tests(graph, params, yield_items, std::move(guard));
  // A name outside the chain comes back as an ordinary error value, not as an exception or an
  // abort.
  return std::unexpected(fmt::format(
      "internal error: entered unreachable code: non-analysis procedure routed to analysis dispatcher: {}", name));
}

}  // namespace ombrel::graph::languages::cypher::executor::analysis_procedures
