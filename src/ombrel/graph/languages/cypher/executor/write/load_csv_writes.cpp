/*
 * Runs a statement that starts with LOAD CSV and goes on to write, feeding the CSV rows in batches
 * through the clauses after it. The source expression is evaluated and the CSV opened before any
 * batch runs, so a failure in either leaves the graph unwritten. Each batch first tries the
 * matched-edge load, if one was set up, and otherwise goes through the general clause pipeline.
 */
#include "ombrel/graph/languages/cypher/executor/write/load_csv_writes.hpp"

#include <utility>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/load_csv/batching_barrier.hpp"
#include "ombrel/graph/languages/cypher/executor/load_csv/csv_batches.hpp"
#include "ombrel/graph/languages/cypher/executor/write/mutation_ctx.hpp"
#include "ombrel/graph/languages/cypher/executor/write/matched_edge_load.hpp"
#include "ombrel/graph/languages/cypher/executor/write/pipeline.hpp"

namespace ombrel::graph::languages::cypher::executor::write {
namespace {

// The clause's source on an executor of its own that carries the statement's limits.
Outcome<datatypes::Value> evaluate_source(const dir_graph::DirGraph& graph, const ast::LoadCsvClause& clause,
                                          MutationCtx& ctx) {
  auto executor = CypherExecutor::with_params(graph, ctx.params, ctx.interrupt.deadline, ctx.budget);
  carry_statement_limits(executor, ctx);
  // The row is empty because no clause comes before this one to bind a variable.
  auto source = executor.evaluate_expression(clause.source, ResultRow{});
  // Absorbed before the result is looked at, so diagnostics are kept when the evaluation fails
  // too.
  ctx.diagnostics.absorb_runtime(executor);
  return source;
}

}  // namespace

std::expected<ResultSet, std::string> run_load_csv_writes(dir_graph::DirGraph& graph,
                                                          std::span<const ast::Clause> clauses, MutationCtx& ctx,
                                                          std::vector<ClauseStats>& profile, bool keep_rows) {
  // The first clause must be a LOAD CSV; std::get throws for any other form.
  const auto& clause = std::get<ast::LoadCsvClause>(clauses.front().form);
  const auto source = evaluate_source(graph, clause, ctx);
  if (!source) return std::unexpected(source.error());
  const std::span<const ast::Clause> later = clauses.subspan(1);
  const std::optional<std::string> barrier = load_csv::batching_barrier(later);
  auto csv = load_csv::open_csv_source(clause, *source, ctx.csv_import);
  if (!csv) return std::unexpected(std::move(csv.error()));
  // Set for as long as batches run. Failures inside a batch come back through `gathered`, so the
  // reset below is reached for them as well.
  ctx.load_csv = &clauses.front();
  std::optional<MatchedEdgeLoad> edge_load = matched_edge_load(graph, clause, later, ctx);
  const load_csv::BatchRunner run = [&](ResultSet rows, std::vector<ClauseStats>& batch_profile) -> Outcome<ResultSet> {
    if (edge_load) {
      const auto ran = run_matched_edge_batch(graph, *edge_load, rows.rows, ctx);
      if (!ran) return std::unexpected(ran.error());
      // False means the batch was not handled this way, and its rows then take the general
      // pipeline below.
      if (*ran) {
        rows.rows.clear();
        return rows;
      }
    }
    auto result = run_clause_pipeline(graph, later, std::move(rows), ctx, batch_profile);
    // Dropping each batch's rows when the caller does not want them keeps them from piling up over
    // a long file; the rest of the result set is still returned.
    if (result && !keep_rows) result->rows.clear();
    return result;
  };
  auto gathered = load_csv::run_csv_batches(*csv, barrier, run, profile);
  ctx.load_csv = nullptr;
  return gathered;
}

}  // namespace ombrel::graph::languages::cypher::executor::write
