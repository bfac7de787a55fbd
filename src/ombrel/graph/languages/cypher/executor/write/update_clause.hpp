#pragma once
#include <expected>
#include <memory>
#include <optional>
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
class ExecutionBudget;  // spent by the clauses and the executors they make
}  // namespace ombrel::graph::languages::cypher::executor::budget

namespace ombrel::graph::languages::cypher::executor::write {

// What every update clause of a statement runs with; borrowed for one statement.
struct UpdateRun {
  dir_graph::DirGraph& graph;
  const param::QueryValueMap& params;
  MutationStats& stats;
  const InterruptContext& interrupt;
  const std::shared_ptr<budget::ExecutionBudget>& budget;  // the statement's; never null
};

// Runs an update clause (CREATE, MERGE, SET, DELETE, REMOVE or FOREACH) over `rows`, leaving in
// `rows` what the next clause receives; its failure's message. None, with `rows` untouched,
// for a clause of any other kind. Settles no storage.
[[nodiscard]] std::optional<std::expected<void, std::string>> run_update_clause(const UpdateRun& run,
                                                                                const ast::Clause& clause,
                                                                                ResultSet& rows);

}  // namespace ombrel::graph::languages::cypher::executor::write
