#pragma once
#include <expected>
#include <memory>
#include <string>

#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/executor/interrupt.hpp"
#include "ombrel/graph/languages/cypher/executor/mutation_stats.hpp"
#include "ombrel/graph/languages/cypher/result.hpp"
#include "ombrel/param/json_conversion.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // written to
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::languages::cypher::executor::budget {
class ExecutionBudget;  // spent by the body and by the list's evaluation
}  // namespace ombrel::graph::languages::cypher::executor::budget

namespace ombrel::graph::languages::cypher::executor::write {

// Runs FOREACH (variable IN list | body) over `rows`: per row, evaluates the list (Null skips
// the row) and runs the body's update clauses once per element, each element on its own
// one-row set (a copy of the row with the element bound), the set flowing from clause to
// clause. Refuses a non-list ("FOREACH expects a list, got {kind}"), a list longer than the
// budget's max_work_units (without spending it) and a body clause that is not CREATE, MERGE,
// SET, DELETE, REMOVE or FOREACH, when an element first reaches it. Fails with the first
// failure of the list or a body clause, or the interrupt (once per 4096 rows and elements).
// The rows are left as they are.
[[nodiscard]] std::expected<void, std::string> execute_foreach(dir_graph::DirGraph& graph,
                                                               const ast::Foreach& clause, const ResultSet& rows,
                                                               const param::QueryValueMap& params,
                                                               MutationStats& stats,
                                                               const InterruptContext& interrupt,
                                                               const std::shared_ptr<budget::ExecutionBudget>& budget);

}  // namespace ombrel::graph::languages::cypher::executor::write
