/*
 * Supplies what surrounds an executor run: a budget and settings before it, and a classified error
 * or a finished outcome after it. finish_outcome ties the success path together by encoding the
 * cells, stamping the diagnostics and passing on the budget's memory part, while exec_err serves
 * the failure path. Both paths measure time from the same kind of start instant on the steady
 * clock.
 */
#include "ombrel/graph/session/run_support.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/executor/budget/execution_budget.hpp"
#include "ombrel/graph/languages/cypher/executor/clause_display.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/session/prepare.hpp"

namespace ombrel::graph::session {
namespace {

using datatypes::OmError;

// `to - from` in whole milliseconds, truncated; 0 when negative.
std::uint64_t whole_ms(Instant from, Instant to) {
  // Without this test a negative span would wrap to a huge unsigned number. Otherwise the fraction
  // is cut: 1.9 ms gives 1.
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// Replaces each cell of a column with a codec by its encoded form, where the codec fits it.
void encode_columns(languages::cypher::CypherResult& result,
                    std::span<const std::optional<languages::cypher::ValueCodec>> codecs) {
  if (codecs.empty()) return;
  for (std::vector<datatypes::Value>& row : result.rows) {
    // The shorter length bounds the loop: a row of 3 cells with 2 codecs keeps its third cell as
    // it is.
    const std::size_t columns = std::min(row.size(), codecs.size());
    for (std::size_t i = 0; i < columns; ++i) {
      if (!codecs[i]) continue;
      if (auto encoded = languages::cypher::encode_value(*codecs[i], row[i])) row[i] = std::move(*encoded);
    }
  }
}

}  // namespace

const QueryParams& no_params() {
  // Built on first use and kept until the program ends, so a reference to it can be held across a
  // whole run.
  static const QueryParams kNone;
  return kNone;
}

StatementBudget statement_budget(const ExecuteOptions& options) {
  return std::make_shared<languages::cypher::executor::budget::ExecutionBudget>(options.max_work_units,
                                                                               options.max_memory_mb);
}

std::shared_ptr<const core::budget::MemoryBudget> outcome_memory(const StatementBudget& budget) {
  // The aliasing constructor points at the memory part but counts as an owner of the whole budget,
  // which therefore lives as long as the outcome does. `budget` must not be null, as it is
  // dereferenced.
  return std::shared_ptr<const core::budget::MemoryBudget>(budget, &budget->memory());
}

void configure_executor(languages::cypher::executor::CypherExecutor& executor, const ExecuteOptions& options) {
  executor.row_limit = options.row_limit;
  executor.csv_import = options.csv_import;
  executor.cancel = options.cancel;
  executor.lazy_results = options.lazy_results;
  executor.parallel = options.parallel;
}

OmError exec_err(const ExecuteOptions& options, Instant start, std::string message) {
  // Tested before the deadline, so a run that was cancelled and is also late reports Cancelled;
  // the executor's message is dropped then.
  if (options.cancel != nullptr && options.cancel->load(std::memory_order_relaxed)) {
    return OmError{OmError::Cancelled{}};
  }
  const Instant now = std::chrono::steady_clock::now();
  // Lateness is judged by the clock, not by the message, so whatever failure arrives after the
  // deadline becomes a timeout carrying that message. With a deadline 500 ms after the start and a
  // failure at 730 ms, the error holds 730 and 500. A failure exactly at the deadline is not a
  // timeout.
  if (options.deadline && now > *options.deadline) {
    const std::uint64_t limit = whole_ms(start, *options.deadline);
    return OmError{OmError::CypherTimeout{whole_ms(start, now), limit, std::move(message)}};
  }
  return OmError{OmError::CypherExecution{std::move(message), std::nullopt}};
}

std::string statement_label(const languages::cypher::ast::CypherQuery& query) {
  std::vector<std::string> names;
  for (const auto& clause : query.clauses) names.push_back(languages::cypher::executor::clause_display_name(clause));
  return fmt::format("{}", fmt::join(names, " "));
}

void attach_diagnostics(languages::cypher::CypherResult& result, std::span<const std::string> warnings,
                        Instant start, const storage::Deadline& deadline) {
  if (!result.diagnostics) result.diagnostics.emplace();
  languages::cypher::QueryDiagnostics& diagnostics = *result.diagnostics;
  if (!warnings.empty()) {
    // The preparation warnings are copied because the plan cache may share them; the result's own
    // are moved in behind. Prepared a, b and a result holding c give a, b, c.
    std::vector<std::string> listed(warnings.begin(), warnings.end());
    std::ranges::move(diagnostics.warnings, std::back_inserter(listed));
    diagnostics.warnings = std::move(listed);
  }
  diagnostics.elapsed_ms = whole_ms(start, std::chrono::steady_clock::now());
  diagnostics.timeout_ms = deadline ? std::optional(whole_ms(start, *deadline)) : std::nullopt;
}

ExecuteOutcome finish_outcome(const PreparedQuery& prepared, languages::cypher::CypherResult result,
                              const ExecuteOptions& options, Instant start, bool is_mutation,
                              const StatementBudget& budget) {
  // Encoding comes first so that the elapsed time stamped next includes it.
  encode_columns(result, prepared.result_codecs);
  attach_diagnostics(result, *prepared.warnings, start, options.deadline);
  return ExecuteOutcome{std::move(result), is_mutation, prepared.query->output_format, false, outcome_memory(budget)};
}

}  // namespace ombrel::graph::session
