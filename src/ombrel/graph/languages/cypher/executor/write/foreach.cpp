/*
 * Runs the body of a FOREACH depth first: for each row the list is evaluated, and for each element
 * the whole body runs before the next element starts. The graph, parameters, statistics, interrupt
 * and budget travel together in one UpdateRun, so all elements count into the same statistics and
 * budget. Each step returns its failure at once, which ends the loops; writes made by earlier
 * elements are not undone here.
 */
#include "ombrel/graph/languages/cypher/executor/write/foreach.hpp"

#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/budget/execution_budget.hpp"
#include "ombrel/graph/languages/cypher/executor/clause_display.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/periodic_interrupt.hpp"
#include "ombrel/graph/languages/cypher/executor/write/detail/clause_forms.hpp"
#include "ombrel/graph/languages/cypher/executor/write/update_clause.hpp"
#include "ombrel/graph/languages/cypher/executor/write/write_step.hpp"

namespace ombrel::graph::languages::cypher::executor::write {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using Check = std::expected<void, std::string>;
using Rows = std::expected<ResultSet, std::string>;

// The set a body clause leaves; the storage settles the writes of MERGE, SET, DELETE and REMOVE.
Rows run_body_clause(const UpdateRun& run, const ast::Clause& clause, ResultSet set) {
  // The result has two layers: an empty outer one means the clause is not an update clause, while
  // an inner error is a failure of the clause itself.
  auto ran = run_update_clause(run, clause, set);
  if (!ran) {
    return std::unexpected(
        fmt::format("FOREACH body may only contain update clauses, got {}", clause_display_name(clause)));
  }
  if (!*ran) return std::unexpected(std::move(ran->error()));
  // CREATE and a nested FOREACH go on without settling here. For the others it happens before the
  // next body clause or element runs, and a failure to settle ends the body.
  if (detail::holds_any<ast::MergeClause, ast::SetClause, ast::DeleteClause, ast::RemoveClause>(clause)) {
    if (auto settled = settle_storage(run.graph); !settled) return std::unexpected(std::move(settled.error()));
  }
  return set;
}

// The body on one element: a copy of the row with the element bound, flowing through the body.
Check run_element(const UpdateRun& run, const ast::Foreach& clause, const ResultSet& rows, const ResultRow& row,
                  const Value& element) {
  // The set is built anew for each element, so what a body clause binds is seen by the later
  // clauses of the same element but not by the next element or the outer rows.
  ResultSet set{.rows = {row}, .columns = rows.columns, .lazy_return = std::nullopt};
  set.rows.front().projected.insert(clause.variable, element);
  for (const ast::Clause& body : clause.body) {
    // The set is moved through the clause and back, so `set` must be refilled before the next turn
    // of the loop.
    auto next = run_body_clause(run, body, std::move(set));
    if (!next) return std::unexpected(std::move(next.error()));
    set = std::move(*next);
  }
  return {};
}

// The list of one row, on a read executor of its own that stops with the statement and weighs
// what it builds on the statement's budget.
std::expected<Value, std::string> evaluate_list(const UpdateRun& run, const ast::Expression& list,
                                                const ResultRow& row) {
  auto executor = CypherExecutor::with_params(run.graph, run.params, run.interrupt.deadline, run.budget);
  executor.cancel = run.interrupt.cancel;
  return executor.evaluate_expression(list, row);
}

// The list is evaluated only when its row's turn comes, after the bodies of all earlier rows have
// run. A Null list and an empty one both succeed without running the body.
Check run_row(const UpdateRun& run, const ast::Foreach& clause, const ResultSet& rows, const ResultRow& row) {
  auto list = evaluate_list(run, clause.list, row);
  if (!list) return std::unexpected(std::move(list.error()));
  if (list->is_null()) return {};
  if (!list->is(datatypes::Kind::List)) {
    return std::unexpected(fmt::format("FOREACH expects a list, got {}", list->type_name()));
  }
  const auto elements = list->as_list();
  // Checked before the first element, so a list that is too long writes nothing for this row,
  // though earlier rows may already have written.
  if (auto fits = run.budget->check_work(elements.size(), "FOREACH"); !fits) return fits;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    // The index restarts at 0 for each row, so the period is counted within one list and not
    // across rows.
    if (auto running = check_interrupt_periodic(run.interrupt, i); !running) return running;
    if (auto ran = run_element(run, clause, rows, row, elements[i]); !ran) return ran;
  }
  return {};
}

}  // namespace

Check execute_foreach(DirGraph& graph, const ast::Foreach& clause, const ResultSet& rows,
                      const param::QueryValueMap& params, MutationStats& stats, const InterruptContext& interrupt,
                      const std::shared_ptr<budget::ExecutionBudget>& budget) {
  const UpdateRun run{.graph = graph, .params = params, .stats = stats, .interrupt = interrupt, .budget = budget};
  for (std::size_t i = 0; i < rows.rows.size(); ++i) {
    if (auto running = check_interrupt_periodic(interrupt, i); !running) return running;
    if (auto ran = run_row(run, clause, rows, rows.rows[i]); !ran) return ran;
  }
  return {};
}

}  // namespace ombrel::graph::languages::cypher::executor::write
