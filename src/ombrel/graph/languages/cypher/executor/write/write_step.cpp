/*
 * Runs one write clause of a statement, through a replaceable step when the thread has one
 * installed and through the built-in dispatch otherwise. The built-in path offers the clause to
 * run_update_clause first, then tries it as a procedure call and as a schema command, and refuses
 * whatever is left. Counters gather in the caller's MutationCtx, and rows move from clause to
 * clause by value. Storage is not settled here while running a clause: settles_storage and
 * settle_storage are separate calls.
 */
#include "ombrel/graph/languages/cypher/executor/write/write_step.hpp"

#include <utility>
#include <variant>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/procedure_registry.hpp"
#include "ombrel/graph/languages/cypher/executor/ddl/schema_ddl.hpp"
#include "ombrel/graph/languages/cypher/executor/write/clause_mutation.hpp"
#include "ombrel/graph/languages/cypher/executor/write/detail/clause_forms.hpp"
#include "ombrel/graph/languages/cypher/executor/write/mutating_call.hpp"
#include "ombrel/graph/languages/cypher/executor/write/mutation_ctx.hpp"
#include "ombrel/graph/languages/cypher/executor/write/update_clause.hpp"

namespace ombrel::graph::languages::cypher::executor::write {
namespace {

using detail::holds_any;

// Being thread-local, a step installed on one thread leaves the other threads on the built-in one.
thread_local WriteStep* installed_step = nullptr;  // may be null: the built-in step

// A schema command, its index and constraint counters added to the statement's.
std::expected<void, std::string> run_schema_command(dir_graph::DirGraph& graph, const ast::SchemaCommand& command,
                                                    MutationCtx& ctx) {
  auto changed = dispatch_schema_mutation(graph, command, ctx.interrupt);
  // Returning before the additions keeps a failed command from changing the statement's counters.
  if (!changed) return std::unexpected(std::move(changed.error()));
  ctx.stats.indexes_added += changed->indexes_added;
  ctx.stats.indexes_removed += changed->indexes_removed;
  ctx.stats.constraints_added += changed->constraints_added;
  ctx.stats.constraints_removed += changed->constraints_removed;
  return {};
}

// Runs a write clause; a clause of any other kind is refused.
std::expected<ResultSet, std::string> execute_write_clause(dir_graph::DirGraph& graph, const ast::Clause& clause,
                                                           ResultSet rows, MutationCtx& ctx) {
  const UpdateRun run{
      .graph = graph, .params = ctx.params, .stats = ctx.stats, .interrupt = ctx.interrupt, .budget = ctx.budget};
  // The outer optional says whether this was an update clause, the inner expected whether it
  // succeeded. An empty optional leaves `rows` as it was, so the schema branch can still return
  // it.
  if (auto updated = run_update_clause(run, clause, rows)) {
    if (!*updated) return std::unexpected(std::move(updated->error()));
    return rows;
  }
  // A call's own result replaces the incoming rows, which it is not given; a schema command passes
  // them on unchanged.
  if (const auto* call = std::get_if<ast::CallClause>(&clause.form)) return execute_mutating_call(graph, *call, ctx);
  if (const auto* schema = std::get_if<ast::SchemaCommand>(&clause.form)) {
    if (auto changed = run_schema_command(graph, *schema, ctx); !changed) {
      return std::unexpected(std::move(changed.error()));
    }
    return rows;
  }
  return std::unexpected(std::string(kReadOnlyMutationRefusal));
}

}  // namespace

bool is_write_step_clause(const ast::Clause& clause) {
  // A call is decided by its procedure name alone, so a call of a reading procedure is not a write
  // step.
  if (const auto* call = std::get_if<ast::CallClause>(&clause.form)) return is_mutating_procedure(call->procedure_name);
  return holds_any<ast::CreateClause, ast::MergeClause, ast::SetClause, ast::RemoveClause, ast::DeleteClause,
                   ast::Foreach, ast::SchemaCommand>(clause);
}

bool settles_storage(const ast::Clause& clause) {
  return holds_any<ast::MergeClause, ast::SetClause, ast::RemoveClause, ast::Foreach>(clause);
}

std::expected<void, std::string> settle_storage(dir_graph::DirGraph& graph) {
  storage::backend::GraphBackend& storage = graph.backend.innermost_mut();
  // A disk graph is finished once its arenas are cleared. For the others the mutable accessors are
  // called for their effect alone, and their results are discarded.
  if (storage::backend::DiskGraph* disk = storage.disk_mut()) {
    if (auto cleared = disk->clear_arenas(); !cleared) return std::unexpected(cleared.error().message());
    return {};
  }
  (void)storage.memory_mut();
  (void)storage.mapped_mut();
  return {};
}

bool write_step_installed() { return installed_step != nullptr; }

// Saving the previous step lets scopes nest: with A installed and then B, ending B brings A back.
// Scopes therefore have to end in reverse order, on the thread that created them.
ScopedWriteStep::ScopedWriteStep(WriteStep& step) : previous_(std::exchange(installed_step, &step)) {}

ScopedWriteStep::~ScopedWriteStep() { installed_step = previous_; }

std::expected<ResultSet, std::string> run_write_step(dir_graph::DirGraph& graph, const ast::Clause& clause,
                                                     ResultSet rows, MutationCtx& ctx) {
  if (installed_step != nullptr) return installed_step->run(graph, clause, std::move(rows), ctx);
  return execute_write_clause(graph, clause, std::move(rows), ctx);
}

}  // namespace ombrel::graph::languages::cypher::executor::write
