#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/executor/budget/execution_budget.hpp"
#include "ombrel/graph/languages/cypher/executor/interrupt.hpp"
#include "ombrel/graph/languages/cypher/executor/load_csv/csv_source.hpp"
#include "ombrel/graph/languages/cypher/executor/mutation_stats.hpp"
#include "ombrel/graph/languages/cypher/result.hpp"
#include "ombrel/param/json_conversion.hpp"

namespace ombrel::graph::languages::cypher::executor {
class CypherExecutor;  // read only
}  // namespace ombrel::graph::languages::cypher::executor

namespace ombrel::graph::languages::cypher::executor::write {

// The retrieval records and warnings the read clauses of a writing statement leave behind,
// each listed once, in first-seen order. Thread-safe: both lists sit behind one mutex.
class RuntimeDiagnostics {
 public:
  // Takes the finished executor's records and warnings out of it and lists those not listed.
  void absorb_runtime(const CypherExecutor& executor);
  // Appends the lists (leaving them empty) to `diagnostics`.
  void append_to(QueryDiagnostics& diagnostics);

 private:
  // guarded by mutex_
  std::mutex mutex_;
  std::vector<RetrievalDiagnostics> retrieval_;
  std::vector<std::string> warnings_;
};

// The per-statement context of the write pipeline: what a writing statement changed, what its
// clauses read and the limits they share. One per statement, also across its LOAD CSV
// batches; borrows the parameters, the cancel flag and the LOAD CSV clause, which outlive it.
struct MutationCtx {
  MutationStats stats;  // summed over every clause and batch
  const param::QueryValueMap& params;
  InterruptContext interrupt;  // the statement's deadline and cancel flag
  std::shared_ptr<budget::ExecutionBudget> budget;  // spent by every clause of the statement
  load_csv::LoadCsvAccess csv_import = load_csv::Disabled{};
  bool profile = false;  // the statement runs under PROFILE
  // The switches the statement's read executors carry over from the options.
  bool lazy_results = false;
  bool parallel = false;
  // The leading LOAD CSV clause while its batches run, which precedes every run of the
  // pipeline; null for an ordinary statement.
  const ast::Clause* load_csv = nullptr;
  RuntimeDiagnostics diagnostics;
};

// Gives a read executor of the statement (made with the statement's budget) its deadline's
// companions: the cancel flag, the LOAD CSV access and the carried switches. The executor then
// borrows the cancel flag.
void carry_statement_limits(CypherExecutor& executor, const MutationCtx& ctx);

}  // namespace ombrel::graph::languages::cypher::executor::write
