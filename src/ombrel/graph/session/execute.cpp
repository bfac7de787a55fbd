#include "ombrel/graph/session/execute.hpp"

#include <algorithm>
#include <iterator>
#include <new>
#include <string>
#include <utility>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/storage/backend/node_ref_resolver.hpp"
#include "ombrel/graph/languages/cypher/executor/write/clause_mutation.hpp"
#include "ombrel/graph/languages/cypher/explain.hpp"
#include "ombrel/graph/session/execute_write.hpp"
#include "ombrel/graph/session/prepare.hpp"
#include "ombrel/graph/session/run_support.hpp"

namespace ombrel::graph::session {
namespace {

namespace cypher = languages::cypher;
using datatypes::OmError;

using ValueRows = std::vector<std::vector<datatypes::Value>>;

constexpr std::size_t kResolveRun = 4096;
constexpr std::string_view kWholeStatement = "the statement";
constexpr std::string_view kResolveLabel = "the result's node values";

// Resolves the node references of `rows` a run of rows at a time, charging the statement for
// each run's cells as it goes: a large result is refused as it outgrows the budget and measured
// every few MiB of cells, and a small one costs no measurement.
std::expected<void, std::string> resolve_within(const dir_graph::DirGraph& graph, ValueRows& rows,
                                                const core::budget::MemoryBudget& budget) {
  for (std::size_t at = 0; at < rows.size(); at += kResolveRun) {
    const auto first = rows.begin() + static_cast<std::ptrdiff_t>(at);
    const auto last = rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), at + kResolveRun));
    ValueRows run(std::make_move_iterator(first), std::make_move_iterator(last));
    storage::backend::resolve_noderefs(graph.backend, run);
    std::uint64_t cells = 0;
    for (const std::vector<datatypes::Value>& row : run) cells += row.size();
    std::move(run.begin(), run.end(), first);
    if (auto within = budget.hold_bytes(cells * sizeof(datatypes::Value), kResolveLabel); !within) return within;
  }
  return {};
}

std::expected<cypher::CypherResult, std::string> run_read(const dir_graph::DirGraph& graph,
                                                          const PreparedQuery& prepared,
                                                          const ExecuteOptions& options, StatementBudget budget) {
  auto executor = cypher::executor::CypherExecutor::with_params(graph, prepared.params, options.deadline,
                                                               std::move(budget));
  configure_executor(executor, options);
  try {
    auto result = executor.execute_with_cap(*prepared.query, options.row_limit);
    if (!result) return result;
    if (auto resolved = resolve_within(graph, result->rows, executor.budget->memory()); !resolved) {
      return std::unexpected(std::move(resolved.error()));
    }
    return result;
  } catch (const std::bad_alloc&) {
    return std::unexpected(executor.budget->memory().allocation_failed(statement_label(*prepared.query)));
  }
}

bool writes(const cypher::ast::CypherQuery& query) {
  return std::ranges::any_of(query.clauses, cypher::executor::write::clause_is_mutation);
}

constexpr std::string_view kQueryTextLabel = "the query text";
// What preparing a query costs for each byte of its text at most: the tokens, the parsed
// query, the planned one and the values its literals become each hold a copy of a literal,
// some built by doubling; a long literal was measured at 5.5 times its size.
constexpr std::uint64_t kPreparedBytesPerTextByte = 6;

// The query prepared under the statement's budget: its text is weighed before anything is made
// of it, and an allocation that fails while it is prepared is the budget's failure.
std::expected<PreparedQuery, OmError> prepare_within(const dir_graph::DirGraph& graph, std::string_view text,
                                                     const ExecuteOptions& options, const StatementBudget& budget) {
  const core::budget::MemoryBudget& memory = budget->memory();
  if (auto room = memory.reserve_bytes(std::uint64_t{text.size()} * kPreparedBytesPerTextByte, kQueryTextLabel);
      !room) {
    return std::unexpected(OmError{OmError::CypherExecution{std::move(room.error()), std::nullopt}});
  }
  try {
    return prepare(graph, text, options);
  } catch (const std::bad_alloc&) {
    return std::unexpected(OmError{OmError::CypherExecution{memory.allocation_failed(kQueryTextLabel), std::nullopt}});
  }
}

// A prepared statement that writes nothing when run: the EXPLAIN rows, or the rows of a read.
std::expected<ExecuteOutcome, OmError> run_unwritten(const dir_graph::DirGraph& graph, const PreparedQuery& prepared,
                                                     const ExecuteOptions& options, Instant start,
                                                     const StatementBudget& budget) {
  const cypher::ast::CypherQuery& query = *prepared.query;
  if (query.explain) {
    cypher::CypherResult plan = cypher::generate_explain_result(query, graph);
    attach_diagnostics(plan, *prepared.warnings, start, options.deadline);
    return ExecuteOutcome{std::move(plan), writes(query), query.output_format, true, nullptr};
  }
  auto result = run_read(graph, prepared, options, budget);
  budget->memory().run_ended();
  if (!result) return std::unexpected(exec_err(options, start, std::move(result.error())));
  return finish_outcome(prepared, std::move(*result), options, start, false, budget);
}

}  // namespace

std::expected<ExecuteOutcome, OmError> execute_read(const dir_graph::DirGraph& graph, std::string_view text,
                                                    const ExecuteOptions& options) {
  const Instant start = std::chrono::steady_clock::now();
  const StatementBudget budget = statement_budget(options);
  auto prepared = prepare_within(graph, text, options, budget);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  if (writes(*prepared->query) && !prepared->query->explain) {
    return std::unexpected(OmError{OmError::Argument{std::string(kReadRefusesMutation)}});
  }
  return run_unwritten(graph, *prepared, options, start, budget);
}

std::expected<ExecuteOutcome, OmError> execute_mut(dir_graph::DirGraph& graph, std::string_view text,
                                                   const ExecuteOptions& options) {
  const Instant start = std::chrono::steady_clock::now();
  // execute_writing undoes what a failed allocation interrupts once its checkpoint is open, so
  // one that fails here has changed nothing.
  try {
    const StatementBudget budget = statement_budget(options);
    auto prepared = prepare_within(graph, text, options, budget);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    if (!writes(*prepared->query) || prepared->query->explain) {
      return run_unwritten(graph, *prepared, options, start, budget);
    }
    auto outcome = execute_writing(graph, *prepared, options, start, budget);
    budget->memory().run_ended();
    return outcome;
  } catch (const std::bad_alloc&) {
    return std::unexpected(
        exec_err(options, start, statement_budget(options)->memory().allocation_failed(kWholeStatement)));
  }
}

}  // namespace ombrel::graph::session
