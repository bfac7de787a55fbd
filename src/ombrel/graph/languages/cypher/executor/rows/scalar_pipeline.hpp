#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/result.hpp"

namespace ombrel::graph::languages::cypher::executor {
class CypherExecutor;
}  // namespace ombrel::graph::languages::cypher::executor

// A run of UNWIND, WITH and WHERE clauses over rows that carry only values, moved through one
// frame of slots a row at a time instead of a list of rows per clause: range() unwinds without
// a list, a WITH that passes a variable on copies nothing, and a count at the end of the run
// consumes the rows without holding them.
namespace ombrel::graph::languages::cypher::executor::rows {

// Runs the clauses from the UNWIND at `position` over `input` as far as they compile: UNWIND,
// WITH without DISTINCT, * or aggregates, and WHERE, whose expressions are of the forms
// ScalarCompiler takes (an UNWIND's list may be any expression). A RETURN or WITH right after
// the run whose items are count(*) and count() calls alone (with lazy results, any of count,
// sum, avg, min and max, as the streaming aggregation folds them) is folded in as well. The
// clauses it ran are marked in `done`, and the rows of the last one are returned, as the
// clauses one by one would make them, with the same budget and interrupt checks. Nothing when
// the run does not apply (PROFILE, rows binding a node, relationship or path, no clause
// compiles) or when it fails: the clauses then run one by one over the untouched input and
// meet the failure in the order they would.
[[nodiscard]] std::expected<std::optional<ResultSet>, std::string> run_scalar_pipeline(
    const CypherExecutor& executor, const ast::CypherQuery& query, std::size_t position, const ResultSet& input,
    std::vector<bool>& done);

// How many runs have been served since the process started.
std::uint64_t scalar_pipelines_served();

}  // namespace ombrel::graph::languages::cypher::executor::rows
