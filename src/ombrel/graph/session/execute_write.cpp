/*
 * Carries one writing statement from its prepared form to a committed or rolled back graph. The
 * outer function does the checks that need no undoing, opens the checkpoint and ends it; the
 * functions between make the graph writable, run the clauses and build the outcome. Inside the run
 * a failure is plain text, which mutation_err classifies before the rollback. Allocation failures
 * are caught at two levels, around the clauses and around the steps beside them, so that both
 * reach the same rollback.
 */
#include "ombrel/graph/session/execute_write.hpp"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ombrel/graph/core/budget/memory_budget.hpp"
#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/dir_graph/columnar_rebuild.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/dir_graph/rollback.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/helpers.hpp"
#include "ombrel/graph/languages/cypher/executor/write/load_csv_writes.hpp"
#include "ombrel/graph/languages/cypher/executor/write/mutation_ctx.hpp"
#include "ombrel/graph/languages/cypher/executor/write/pipeline.hpp"
#include "ombrel/graph/languages/cypher/executor/write/statement_shape.hpp"
#include "ombrel/graph/languages/cypher/executor/write/write_reach.hpp"
#include "ombrel/graph/languages/cypher/executor/write/write_step.hpp"
#include "ombrel/graph/session/execute_mut_error.hpp"
#include "ombrel/graph/session/execute_names.hpp"
#include "ombrel/graph/session/prepare.hpp"
#include "ombrel/graph/storage/backend/node_ref_resolver.hpp"

namespace ombrel::graph::session {
namespace {

namespace cypher = languages::cypher;
namespace ast = cypher::ast;
namespace write = cypher::executor::write;
using cypher::executor::Outcome;
using datatypes::OmError;
using dir_graph::DirGraph;
using dir_graph::rollback::StatementCheckpoint;

OmError collision_error(datatypes::InternerCollision collision) {
  return OmError{OmError::InternerCollision{std::move(collision)}};
}

// Every name the statement may write, checked against the interner; registers nothing.
std::expected<void, OmError> validate_statement_names(const DirGraph& graph, const ast::CypherQuery& query) {
  // The views borrow from `query`, which outlives this check.
  std::vector<std::string_view> names;
  collect_clause_names(query.clauses, names);
  auto keys = graph.interner.validate_names(names);
  if (!keys) return std::unexpected(collision_error(std::move(keys.error())));
  return {};
}

// A disk graph takes its writer lease and workspace; then any index rebuild still pending runs.
std::expected<void, OmError> make_writable(DirGraph& graph) {
  if (storage::backend::DiskGraph* disk = graph.backend.disk_mut()) {
    if (auto leased = disk->prepare_mutation(); !leased) {
      return std::unexpected(OmError{OmError::FileIo{std::move(leased.error())}});
    }
  }
  if (auto rebuilt = dir_graph::run_pending_index_rebuild(graph); !rebuilt) {
    return std::unexpected(collision_error(std::move(rebuilt.error())));
  }
  return {};
}

// The graph settings one statement runs under: the options' write scope, git_sha and
// modified_by, and no pending violation. When it ends the write scope is cleared and git_sha
// and modified_by get back the values they had.
class StatementSettings {
 public:
  // An unset option replaces the graph's value too: without a git_sha in the options the statement
  // runs with none, not with the one the graph had.
  StatementSettings(DirGraph& graph, const ExecuteOptions& options)
      : graph_(graph),
        git_sha_(std::exchange(graph.git_sha, options.git_sha)),
        modified_by_(std::exchange(graph.modified_by, options.modified_by)) {
    graph.write_scope = options.write_scope != nullptr ? std::optional(*options.write_scope) : std::nullopt;
    // mutation_err matches violations by text, so one left from an earlier statement could be
    // taken for this statement's failure if the messages were equal.
    graph.last_violation.reset();
  }
  // Runs as run_statement ends, before mutation_err and the rollback. The pending violation is
  // left in place here because mutation_err still has to read it.
  ~StatementSettings() {
    graph_.write_scope.reset();
    graph_.git_sha = std::move(git_sha_);
    graph_.modified_by = std::move(modified_by_);
  }
  // A copy would put the saved values back a second time.
  StatementSettings(const StatementSettings&) = delete;
  StatementSettings& operator=(const StatementSettings&) = delete;

 private:
  DirGraph& graph_;
  std::optional<std::string> git_sha_;
  std::optional<std::string> modified_by_;
};

// Looks at the top-level clauses only; a RETURN inside a nested body does not count.
bool has_return(const ast::CypherQuery& query) {
  return std::ranges::any_of(query.clauses,
                             [](const ast::Clause& c) { return std::holds_alternative<ast::ReturnClause>(c.form); });
}

// A statement whose last clause writes returns no rows, whatever columns earlier clauses made.
bool ends_in_update(const ast::CypherQuery& query) {
  // back() on an empty list is undefined, hence the early answer. CREATE (n) RETURN n gives false,
  // as its last clause is the RETURN; MATCH (n) SET n.x = 1 gives true.
  if (query.clauses.empty()) return false;
  const auto& last = query.clauses.back().form;
  return std::holds_alternative<ast::CreateClause>(last) || std::holds_alternative<ast::MergeClause>(last) ||
         std::holds_alternative<ast::SetClause>(last) || std::holds_alternative<ast::DeleteClause>(last) ||
         std::holds_alternative<ast::RemoveClause>(last) || std::holds_alternative<ast::Foreach>(last);
}

Outcome<cypher::ResultSet> run_pipeline(DirGraph& graph, const ast::CypherQuery& query, write::MutationCtx& ctx,
                                        std::vector<cypher::ClauseStats>& profile) {
  // Needs at least one clause, which a writing statement has. LOAD CSV takes the batched path only
  // as the first clause; its last argument is false when statement_rows would drop the rows
  // anyway.
  if (std::holds_alternative<ast::LoadCsvClause>(query.clauses.front().form)) {
    return write::run_load_csv_writes(graph, query.clauses, ctx, profile, !ends_in_update(query));
  }
  return write::run_clause_pipeline(graph, query.clauses, cypher::ResultSet{}, ctx, profile);
}

// The rows of a statement that returns some, cut to the row limit and finalised; none else.
Outcome<cypher::CypherResult> statement_rows(const DirGraph& graph, const ast::CypherQuery& query,
                                             cypher::ResultSet set, const write::MutationCtx& ctx,
                                             const ExecuteOptions& options) {
  // A statement without RETURN still keeps its rows when the pipeline left columns and the last
  // clause is not one of the updates above.
  if (ends_in_update(query) || (!has_return(query) && set.columns.empty())) return cypher::CypherResult{};
  // The clauses have already run, so the limit cuts the rows given back and not the writes made.
  // Capping comes before finalize_result so that dropped rows are not finalised; the stamp waits
  // until there is a result to carry it.
  const auto stamp = cypher::executor::apply_row_cap(set, options.row_limit);
  auto executor = cypher::executor::CypherExecutor::with_params(graph, ctx.params, ctx.interrupt.deadline, ctx.budget);
  write::carry_statement_limits(executor, ctx);
  auto result = executor.finalize_result(std::move(set));
  if (!result) return result;
  cypher::executor::stamp_row_limit(*result, stamp);
  return result;
}

// The statement between its checkpoint's opening and its end, under its settings and one
// storage query.
Outcome<cypher::CypherResult> run_statement(DirGraph& graph, const PreparedQuery& prepared,
                                            const ExecuteOptions& options,
                                            const StatementBudget& budget) {
  const ast::CypherQuery& query = *prepared.query;
  // Locals end in reverse order: the storage query closes first, then the settings go back. Both
  // stay in force while the rows are finalised.
  const StatementSettings settings(graph, options);
  const auto storage_query = graph.backend.begin_query();
  write::MutationCtx ctx{
      .stats = {},
      .params = prepared.params,
      .interrupt = {.deadline = options.deadline, .cancel = options.cancel},
      .budget = budget,
      .csv_import = options.csv_import,
      .profile = query.profile,
      .lazy_results = options.lazy_results,
      .parallel = options.parallel,
      .load_csv = nullptr,
      .diagnostics = {},
  };
  std::vector<cypher::ClauseStats> profile;
  auto set = run_pipeline(graph, query, ctx, profile);
  if (!set) return std::unexpected(std::move(set.error()));
  // Settling can still fail the statement, so it comes before the rows are finalised from the
  // graph and while the checkpoint can undo the writes.
  if (auto settled = write::settle_storage(graph); !settled) return std::unexpected(std::move(settled.error()));
  auto result = statement_rows(graph, query, std::move(*set), ctx, options);
  if (!result) return result;
  // Set on a result without rows as well; execute_writing later tests for these counters when it
  // picks the write reach.
  result->mutation_stats = ctx.stats;
  if (query.profile) result->profile = std::move(profile);
  // Appends to the diagnostics finalising may have left, or starts a new list, so a successful run
  // has one even if it is empty.
  ctx.diagnostics.append_to(result->diagnostics ? *result->diagnostics : result->diagnostics.emplace());
  return result;
}

// run_statement with a failed allocation as the statement's failure, so that its checkpoint
// undoes what it wrote.
Outcome<cypher::CypherResult> run_guarded(DirGraph& graph, const PreparedQuery& prepared,
                                          const ExecuteOptions& options,
                                          const StatementBudget& budget) {
  // By the time the handler runs, unwinding has ended the storage query and restored the settings.
  // The failure then goes on as ordinary text, like one from a clause.
  try {
    return run_statement(graph, prepared, options, budget);
  } catch (const std::bad_alloc&) {
    return std::unexpected(budget->memory().allocation_failed(statement_label(*prepared.query)));
  }
}

// Everything between the checkpoint's opening and its end, the caller's outcome made before the
// end, so that nothing which can fail is left once the statement commits.
std::expected<ExecuteOutcome, OmError> run_opened(DirGraph& graph, const PreparedQuery& prepared,
                                                  const ExecuteOptions& options, Instant start,
                                                  const StatementBudget& budget) {
  // A failure here returns before the watch begins, so there is none to abandon; failures after
  // begin_ndv_watch have to abandon it.
  if (auto writable = make_writable(graph); !writable) return std::unexpected(std::move(writable.error()));
  dir_graph::begin_ndv_watch(graph);
  auto result = run_guarded(graph, prepared, options, budget);
  if (!result) {
    OmError error = mutation_err(graph, options, start, std::move(result.error()));
    dir_graph::abandon_ndv_watch(graph);
    return std::unexpected(std::move(error));
  }
  // Done while the checkpoint is open: running out of memory here, or in finish_outcome, still
  // rolls the statement back.
  storage::backend::resolve_noderefs(graph.backend, result->rows);
  return finish_outcome(prepared, std::move(*result), options, start, true, budget);
}

// run_opened with a failed allocation outside the statement's own run failing it as well.
std::expected<ExecuteOutcome, OmError> run_opened_guarded(DirGraph& graph, const PreparedQuery& prepared,
                                                          const ExecuteOptions& options, Instant start,
                                                          const StatementBudget& budget) {
  try {
    return run_opened(graph, prepared, options, start, budget);
  } catch (const std::bad_alloc&) {
    std::string failure = budget->memory().allocation_failed(statement_label(*prepared.query));
    OmError error = mutation_err(graph, options, start, std::move(failure));
    // Also reached when make_writable ran out of memory, so this call must accept a graph whose
    // watch has not begun.
    dir_graph::abandon_ndv_watch(graph);
    return std::unexpected(std::move(error));
  }
}

}  // namespace

// Returns before the checkpoint opens need no rollback. Once it is open, the statement ends in
// exactly one rollback or commit, decided by whether there is an outcome.
std::expected<ExecuteOutcome, OmError> execute_writing(DirGraph& graph, const PreparedQuery& prepared,
                                                       const ExecuteOptions& options, Instant start,
                                                       const StatementBudget& budget) {
  const ast::CypherQuery& query = *prepared.query;
  // Comes before the checkpoint, so a statement that is refused or fails later leaves the rebuild
  // done.
  if (auto rebuilt = dir_graph::run_pending_index_rebuild(graph); !rebuilt) {
    return std::unexpected(collision_error(std::move(rebuilt.error())));
  }
  if (auto valid = validate_statement_names(graph, query); !valid) return std::unexpected(std::move(valid.error()));
  auto checkpoint = StatementCheckpoint::open(graph, write::statement_shape(query), options.max_work_units);
  if (!checkpoint) return std::unexpected(std::move(checkpoint.error()));
  auto outcome = run_opened_guarded(graph, prepared, options, start, budget);
  if (!outcome) {
    // The error was classified and stored in `outcome` beforehand, so the rollback cannot change
    // what the caller sees. Ending the checkpoint consumes it, hence the move.
    std::move(*checkpoint).rollback(graph);
    return outcome;
  }
  std::move(*checkpoint).commit(graph);
  // The reach is worked out from the query's clauses, not from how many rows they touched. Without
  // counters the generation still advances, with an empty reach.
  dir_graph::advance_generation(
      graph, outcome->result.mutation_stats ? write::statement_write_reach(query) : dir_graph::WriteReach{});
  // The statement is committed by now, so letting the exception out would report a failure for
  // writes that stay in the graph.
  try {
    dir_graph::maybe_spill_columns(graph);
  } catch (const std::bad_alloc&) {
    // A spill only saves memory: the columns it could not move stay on the heap.
  }
  return outcome;
}

}  // namespace ombrel::graph::session
