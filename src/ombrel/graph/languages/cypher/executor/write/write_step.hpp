#pragma once
#include <expected>
#include <string>

#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/result.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // written to
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::languages::cypher::executor::write {

struct MutationCtx;

// True for the clauses the write pipeline runs itself rather than through the read executor:
// CREATE, MERGE, SET, REMOVE, DELETE, FOREACH, every schema command and a CALL of a writing
// procedure.
bool is_write_step_clause(const ast::Clause& clause);

// True for the write clauses after which the storage is settled: MERGE, SET, REMOVE, FOREACH.
bool settles_storage(const ast::Clause& clause);

// Makes the writes of a statement so far the graph's own, looking through recording layers:
// a memory or mapped storage is made exclusively owned (copied when shared), a disk graph
// writes its change records back and frees its parked records, a fork needs nothing. Fails
// with the message of the first value the disk graph's column store refused.
[[nodiscard]] std::expected<void, std::string> settle_storage(dir_graph::DirGraph& graph);

// The open seam through which the pipeline runs a write clause; tests put their own in.
class WriteStep {
 public:
  virtual ~WriteStep() = default;
  // Runs `clause` (one of is_write_step_clause) over `rows`, adding to `ctx`'s counters; the
  // rows the next clause receives, or the failure's message.
  [[nodiscard]] virtual std::expected<ResultSet, std::string> run(dir_graph::DirGraph& graph,
                                                                  const ast::Clause& clause, ResultSet rows,
                                                                  MutationCtx& ctx) = 0;
};

// True while a ScopedWriteStep is alive on this thread.
bool write_step_installed();

// While alive, the pipeline on this thread hands its write clauses to `step`, which must
// outlive it; the step installed before comes back afterwards.
class ScopedWriteStep {
 public:
  explicit ScopedWriteStep(WriteStep& step);
  ~ScopedWriteStep();
  ScopedWriteStep(const ScopedWriteStep&) = delete;
  ScopedWriteStep& operator=(const ScopedWriteStep&) = delete;

 private:
  WriteStep* previous_;  // may be null: the built-in step
};

// Runs one write clause through the step installed on this thread, else through the built-in
// step: CREATE, MERGE, SET, DELETE, REMOVE, FOREACH, the schema commands and the CALL of a writing
// procedure.
[[nodiscard]] std::expected<ResultSet, std::string> run_write_step(dir_graph::DirGraph& graph,
                                                                   const ast::Clause& clause, ResultSet rows,
                                                                   MutationCtx& ctx);

}  // namespace ombrel::graph::languages::cypher::executor::write
