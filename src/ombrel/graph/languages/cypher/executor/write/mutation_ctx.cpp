/*
 * Collects what a writing statement's read executors report and hands those executors the
 * statement's limits. Diagnostics flow from a finished executor through absorb_runtime into the
 * shared lists, and append_to later drains them into the result.
 */
#include "ombrel/graph/languages/cypher/executor/write/mutation_ctx.hpp"

#include <iterator>
#include <utility>

#include "ombrel/graph/languages/cypher/executor/detail/append_missing.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"

namespace ombrel::graph::languages::cypher::executor::write {

void RuntimeDiagnostics::absorb_runtime(const CypherExecutor& executor) {
  CypherResult taken;
  // The executor is emptied into a local result before the lock is taken, so the mutex covers just
  // the merging of the lists.
  executor.attach_runtime_diagnostics(taken);
  if (!taken.diagnostics) return;
  const std::lock_guard lock(mutex_);
  executor::detail::append_missing(retrieval_, std::move(taken.diagnostics->retrieval));
  executor::detail::append_missing(warnings_, std::move(taken.diagnostics->warnings));
}

void RuntimeDiagnostics::append_to(QueryDiagnostics& diagnostics) {
  const std::lock_guard lock(mutex_);
  std::ranges::move(retrieval_, std::back_inserter(diagnostics.retrieval));
  std::ranges::move(warnings_, std::back_inserter(diagnostics.warnings));
  // Moving the elements out leaves the vectors at their old size, so without the clearing a second
  // call would append hollow entries.
  retrieval_.clear();
  warnings_.clear();
}

void carry_statement_limits(CypherExecutor& executor, const MutationCtx& ctx) {
  // The deadline and budget are not set here, because the executor received them when it was
  // constructed.
  executor.cancel = ctx.interrupt.cancel;
  executor.csv_import = ctx.csv_import;
  executor.lazy_results = ctx.lazy_results;
  executor.parallel = ctx.parallel;
}

}  // namespace ombrel::graph::languages::cypher::executor::write
