/*
 * Runs a CALL of a writing procedure and turns its output into a one-row result shaped by the
 * YIELD. Control passes through four steps in a fixed order: the YIELD is resolved, the arguments
 * are evaluated, the procedure is routed and run, and the row is built. The first two come before
 * the procedure starts, so a bad YIELD or argument ends the call before it has written. A step's
 * error text is handed on unchanged.
 */
#include "ombrel/graph/languages/cypher/executor/write/mutating_call.hpp"

#include <utility>
#include <vector>

#include "common/text/utf8.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/call_clause.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/cdc_procedures.hpp"
#include "ombrel/graph/languages/cypher/executor/detail/procedure_call_io.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/helpers.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/table_procedures.hpp"
#include "ombrel/graph/languages/cypher/executor/write/mutation_ctx.hpp"

namespace ombrel::graph::languages::cypher::executor::write {
namespace {

// The procedure's output row: the table procedures by their prefix, the change-capture switch
// (which gives the routing refusal for any other name) otherwise.
std::expected<ProcedureRow, std::string> route(dir_graph::DirGraph& graph, std::string_view name,
                                               const CallParams& arguments) {
  const datatypes::PropMap params = executor::detail::call_params_map(arguments);
  // The prefix test is case-sensitive and relies on the caller having lower-cased `name`; a CALL
  // spelled "Table.X" arrives here as "table.x" and takes the first branch.
  auto output = name.starts_with("table.") ? execute_table_procedure(graph, name, params)
                                           : execute_mutating_procedure(graph, name, params);
  if (!output) return std::unexpected(executor::detail::procedure_error_text(output.error()));
  return std::move(*output);
}

// The CALL's arguments, evaluated without a row by a read executor that is gone before the
// procedure writes.
std::expected<CallParams, std::string> evaluated_arguments(const dir_graph::DirGraph& graph,
                                                           const ast::CallClause& call, const MutationCtx& ctx) {
  // The deadline and budget enter at construction and carry_statement_limits adds the rest, so
  // both steps must precede the evaluation for it to obey the statement's limits.
  auto executor = CypherExecutor::with_params(graph, ctx.params, ctx.interrupt.deadline, ctx.budget);
  carry_statement_limits(executor, ctx);
  return extract_call_params(executor, call.parameters);
}

ResultSet one_row(const ProcedureRow& output, const std::vector<ast::YieldItem>& yield_items) {
  ResultSet set;
  ResultRow& row = set.rows.emplace_back();
  for (const ast::YieldItem& item : yield_items) {
    // The output is searched by the procedure's own column name but stored under the alias: for
    // YIELD a AS b, the value of column "a" is projected as "b" and the result's column is "b".
    const std::string& name = item.alias ? *item.alias : item.name;
    for (const auto& [column, value] : output) {
      if (column == item.name) row.projected.insert(name, value);
    }
    // The column is listed even when no output column matched, in which case the row simply has no
    // value under that name.
    set.columns.push_back(name);
  }
  return set;
}

}  // namespace

std::expected<ResultSet, std::string> execute_mutating_call(dir_graph::DirGraph& graph, const ast::CallClause& call,
                                                            MutationCtx& ctx) {
  const std::string name = common::text::to_lower(call.procedure_name);
  auto yield_items = resolve_yield_items(call);
  if (!yield_items) return std::unexpected(std::move(yield_items.error()));
  auto params = evaluated_arguments(graph, call, ctx);
  if (!params) return std::unexpected(std::move(params.error()));
  auto output = route(graph, name, *params);
  if (!output) return std::unexpected(std::move(output.error()));
  return one_row(*output, *yield_items);
}

}  // namespace ombrel::graph::languages::cypher::executor::write
