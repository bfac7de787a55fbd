#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/core/budget/ceiling_message.hpp"
#include "ombrel/graph/languages/cypher/executor/result_row.hpp"
#include "ombrel/graph/languages/cypher/result.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // written to
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::languages::cypher::executor::write {

struct MutationCtx;

// The failure of a statement whose summed mutation counters would pass 2^64 - 1.
inline constexpr std::string_view kMutationWorkOverflow = "Mutation work counter overflow";

// Without max_work_units, the most rows a clause of a writing statement may leave.
inline constexpr std::uint64_t kPipelineRowCeiling = core::budget::kSafetyCeiling;

// While alive, the pipeline on this thread holds rows to `ceiling` in place of
// kPipelineRowCeiling; the ceiling installed before comes back afterwards. For tests.
class ScopedRowCeiling {
 public:
  explicit ScopedRowCeiling(std::uint64_t ceiling);
  ~ScopedRowCeiling();
  ScopedRowCeiling(const ScopedRowCeiling&) = delete;
  ScopedRowCeiling& operator=(const ScopedRowCeiling&) = delete;

 private:
  std::uint64_t previous_;
};

// True when `name` is neither a node, relationship nor path binding of `row` and is projected
// there as Null or not at all: a SET or REMOVE item on it is skipped.
bool is_null_write_target(const ResultRow& row, std::string_view name);

// The checks after a clause of a writing statement left `rows` rows: they must fit the explicit
// max_work_units, else the row ceiling, and the counters 1 to 6 of the statement summed the
// explicit max_work_units. Fails with the check's message, naming the clause `clause_name`.
[[nodiscard]] std::expected<void, std::string> check_clause_output(const MutationCtx& ctx, std::uint64_t rows,
                                                                   std::string_view clause_name);

// Runs `clauses` in order over `rows` (empty for an ordinary statement, one batch for a LOAD
// CSV statement) on `graph`, and gives the last result set. Each clause starts with the
// deadline and cancel checks; a first WITH, UNWIND, CREATE, MERGE or FOREACH of an ordinary
// statement runs once from one empty row; a MATCH or OPTIONAL MATCH that finds no rows after
// the start of the statement is skipped, as are the MATCH clauses right after it. The write
// clauses go to the write step; RETURN,
// CALL { } and every other clause to a read executor of their own that spends the statement's
// budget, reads its cancel flag and leaves its diagnostics in `ctx`. After every clause the
// rows must fit the explicit max_work_units, else the row ceiling, and the counters 1 to 6 summed the explicit
// max_work_units. Under PROFILE one entry per clause is appended to `profile`. Fails with the
// first failing clause's or check's message; the caller undoes the writes made until then.
[[nodiscard]] std::expected<ResultSet, std::string> run_clause_pipeline(dir_graph::DirGraph& graph,
                                                                        std::span<const ast::Clause> clauses,
                                                                        ResultSet rows, MutationCtx& ctx,
                                                                        std::vector<ClauseStats>& profile);

}  // namespace ombrel::graph::languages::cypher::executor::write
