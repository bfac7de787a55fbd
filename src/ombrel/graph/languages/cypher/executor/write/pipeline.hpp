#pragma once
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/result.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // written to
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::languages::cypher::executor::write {

struct MutationCtx;

// The failure of a statement whose summed mutation counters would pass 2^64 - 1.
inline constexpr std::string_view kMutationWorkOverflow = "Mutation work counter overflow";

// Runs `clauses` in order over `rows` (empty for an ordinary statement, one batch for a LOAD
// CSV statement) on `graph`, and gives the last result set. Each clause starts with the
// deadline and cancel checks; a first WITH, UNWIND, CREATE, MERGE or FOREACH of an ordinary
// statement runs once from one empty row; a MATCH or OPTIONAL MATCH that finds no rows after
// the start of the statement is skipped. The write clauses go to the write step; RETURN,
// CALL { } and every other clause to a read executor of their own that spends the statement's
// budget, reads its cancel flag and leaves its diagnostics in `ctx`. After every clause the
// rows must fit the budget's row check and the counters 1 to 6 summed the explicit
// max_work_units. Under PROFILE one entry per clause is appended to `profile`. Fails with the
// first failing clause's or check's message; the caller undoes the writes made until then.
[[nodiscard]] std::expected<ResultSet, std::string> run_clause_pipeline(dir_graph::DirGraph& graph,
                                                                        std::span<const ast::Clause> clauses,
                                                                        ResultSet rows, MutationCtx& ctx,
                                                                        std::vector<ClauseStats>& profile);

}  // namespace ombrel::graph::languages::cypher::executor::write
