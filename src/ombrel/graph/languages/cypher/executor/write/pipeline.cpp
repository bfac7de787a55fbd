/*
 * Executes the clause list of a writing statement one clause at a time, feeding the rows each
 * clause leaves into the next. PipelineRun owns those rows in current_, which are moved into a
 * write step or a fresh read executor and replaced by its output. The context shared by the
 * clauses accumulates counters and diagnostics, and check_clause_output tests rows and counters
 * after each clause, including a skipped one. The first error ends the run, and writes already
 * made stay in the graph for the caller to undo.
 */
#include "ombrel/graph/languages/cypher/executor/write/pipeline.hpp"

#include <chrono>
#include <utility>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/clause_display.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/helpers.hpp"
#include "ombrel/graph/languages/cypher/executor/write/detail/clause_forms.hpp"
#include "ombrel/graph/languages/cypher/executor/write/mutation_ctx.hpp"
#include "ombrel/graph/languages/cypher/executor/write/write_step.hpp"

namespace ombrel::graph::languages::cypher::executor::write {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kMutationWorkLabel = "mutation clauses";

using detail::holds_any;

// Being per thread, a replaced ceiling leaves pipelines on other threads at the default.
thread_local std::uint64_t row_ceiling = kPipelineRowCeiling;

std::uint64_t elapsed_us(Clock::time_point start) {
  const auto elapsed = Clock::now() - start;
  // A negative duration cast to an unsigned type would turn into an enormous time, so it is
  // reported as zero.
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

// Nodes and relationships created and deleted, properties set and removed: the statement's
// mutation work; none when the sum passes 2^64 - 1.
std::optional<std::uint64_t> mutation_work(const MutationStats& stats) {
  std::uint64_t sum = 0;
  for (const std::uint64_t counter : {stats.nodes_created, stats.relationships_created, stats.properties_set,
                                      stats.nodes_deleted, stats.relationships_deleted, stats.properties_removed}) {
    // Comparing against the remaining room avoids the wraparound that adding first would cause.
    // With sum at 2^64 - 3 the room is 2: a counter of 2 still fits, while 3 gives none.
    if (counter > UINT64_MAX - sum) return std::nullopt;
    sum += counter;
  }
  return sum;
}

// One run of the pipeline over one clause list.
class PipelineRun {
 public:
  PipelineRun(dir_graph::DirGraph& graph, std::span<const ast::Clause> clauses, ResultSet rows, MutationCtx& ctx,
              std::vector<ClauseStats>& profile)
      : graph_(graph), clauses_(clauses), ctx_(ctx), profile_(profile), current_(std::move(rows)) {}

  Outcome<ResultSet> run() {
    for (std::size_t i = 0; i < clauses_.size(); ++i) {
      if (auto stop = check_interrupt(ctx_.interrupt); !stop) return std::unexpected(stop.error());
      // Clauses run once per incoming row, so a leading CREATE over an empty set would do nothing;
      // the single blank row makes it run once. Under LOAD CSV the batch supplies the rows, and an
      // extra one would write data that no CSV record asked for.
      if (i == 0 && ctx_.load_csv == nullptr && runs_from_seed_row(clauses_[i])) current_.rows.emplace_back();
      if (auto step = run_clause(i); !step) return std::unexpected(std::move(step.error()));
    }
    return std::move(current_);
  }

 private:
  static bool runs_from_seed_row(const ast::Clause& clause) {
    return holds_any<ast::WithClause, ast::UnwindClause, ast::CreateClause, ast::MergeClause, ast::Foreach>(clause);
  }

  // A MATCH past the start of the statement that would extend no row.
  bool skips(std::size_t i) const {
    // Empty input means two things: at the start, a MATCH must still run to find the first rows,
    // whereas later it means that nothing survived. In MATCH, MATCH, SET where the first finds
    // nothing, the second is skipped and current_ stays empty.
    const bool at_start = i == 0 && ctx_.load_csv == nullptr;
    return !at_start && current_.rows.empty() && holds_any<ast::MatchClause, ast::OptionalMatchClause>(clauses_[i]);
  }

  Outcome<void> run_clause(std::size_t i) {
    const std::uint64_t rows_in = current_.rows.size();
    const Clock::time_point start = ctx_.profile ? Clock::now() : Clock::time_point{};
    if (!skips(i)) {
      // current_ is moved from at this point and refilled on success; on failure the run ends, so
      // the emptied set is not read again.
      auto next = dispatch(i, std::move(current_));
      if (!next) return std::unexpected(std::move(next.error()));
      current_ = std::move(*next);
    }
    std::string name = clause_display_name(clauses_[i]);
    // The check runs before the profile entry is added, so a clause that breaks a limit leaves no
    // entry. It also has to come before `name` is moved into that entry.
    if (auto fits = check_clause_output(ctx_, current_.rows.size(), name); !fits) return fits;
    if (ctx_.profile) profile_.push_back({std::move(name), rows_in, current_.rows.size(), elapsed_us(start)});
    return {};
  }

  Outcome<ResultSet> dispatch(std::size_t i, ResultSet input) {
    const ast::Clause& clause = clauses_[i];
    if (!is_write_step_clause(clause)) return run_read_clause(i, std::move(input));
    auto next = run_write_step(graph_, clause, std::move(input), ctx_);
    if (!next || !settles_storage(clause)) return next;
    // Settling follows a successful write step whose clause calls for it, and its failure discards
    // the rows and fails the clause even though the write itself succeeded.
    if (auto settled = settle_storage(graph_); !settled) return std::unexpected(std::move(settled.error()));
    return next;
  }

  // A read clause on an executor of its own, carrying the statement's limits and switches.
  Outcome<ResultSet> run_read_clause(std::size_t i, ResultSet input) {
    auto executor = CypherExecutor::with_params(graph_, ctx_.params, ctx_.interrupt.deadline, ctx_.budget);
    carry_statement_limits(executor, ctx_);
    auto next = read_dispatch(executor, i, std::move(input));
    // Absorbed before the outcome is looked at, so warnings from a failing clause are kept too;
    // the executor is destroyed on return, which makes this the last chance to collect them.
    ctx_.diagnostics.absorb_runtime(executor);
    return next;
  }

  Outcome<ResultSet> read_dispatch(const CypherExecutor& executor, std::size_t i, ResultSet input) const {
    const ast::Clause& clause = clauses_[i];
    if (const auto* call = std::get_if<ast::CallSubquery>(&clause.form)) {
      // Under LOAD CSV the subquery does not start the query even at index 0, since the CSV clause
      // ran before it.
      const bool starts_query = i == 0 && ctx_.load_csv == nullptr;
      return executor.execute_call_subquery(call->import, *call->body, std::move(input), outer_scope(i),
                                            starts_query);
    }
    if (const auto* ret = std::get_if<ast::ReturnClause>(&clause.form)) {
      // RETURN needs its position as well as its clause, because the scope passed along is worked
      // out from the clauses that follow it.
      return executor.execute_return_retaining(*ret, std::move(input), order_by_scope_after(clauses_, i));
    }
    return executor.execute_single_clause(clause, std::move(input));
  }

  // The names the statement introduced before clause `i`: a CALL { } may import them.
  planner::NameSet outer_scope(std::size_t i) const {
    planner::NameSet scope;
    if (ctx_.load_csv != nullptr) planner::collect_introduced_variables(*ctx_.load_csv, scope);
    // The bound excludes clause `i` itself, so names it introduces are not offered to it as outer
    // names.
    for (std::size_t j = 0; j < i; ++j) planner::collect_introduced_variables(clauses_[j], scope);
    return scope;
  }

  dir_graph::DirGraph& graph_;
  std::span<const ast::Clause> clauses_;
  MutationCtx& ctx_;
  std::vector<ClauseStats>& profile_;
  ResultSet current_;
};

}  // namespace

std::expected<void, std::string> check_clause_output(const MutationCtx& ctx, std::uint64_t rows,
                                                    std::string_view clause_name) {
  // An explicit budget replaces the row ceiling altogether, in either direction. Without one, the
  // ceiling is inclusive: at a ceiling of 100, 100 rows pass and 101 fail.
  if (ctx.budget->max_work_units()) {
    if (auto fits = ctx.budget->check_rows(rows, clause_name); !fits) return fits;
  } else if (rows > row_ceiling) {
    return std::unexpected(core::budget::ceiling_message(rows, "rows", clause_name, row_ceiling));
  }
  // Rows are judged per clause, but these counters cover the whole statement so far, LOAD CSV
  // batches included. Two clauses that create 60 nodes each are checked as 60 and then 120.
  const std::optional<std::uint64_t> work = mutation_work(ctx.stats);
  if (!work) return std::unexpected(std::string(kMutationWorkOverflow));
  return ctx.budget->check_work(*work, kMutationWorkLabel);
}

ScopedRowCeiling::ScopedRowCeiling(std::uint64_t ceiling) : previous_(std::exchange(row_ceiling, ceiling)) {}

// The value is restored on the destroying thread, so the object must end on the thread that made
// it, and nested scopes must end in reverse order.
ScopedRowCeiling::~ScopedRowCeiling() { row_ceiling = previous_; }

bool is_null_write_target(const ResultRow& row, std::string_view name) {
  // A binding outranks a projected value: a name bound to a node is a real target even if the row
  // also projects Null under it.
  if (row.nodes.get(name) != nullptr || row.relationships.get(name) != nullptr || row.paths.get(name) != nullptr) {
    return false;
  }
  const datatypes::Value* value = row.projected.get(name);
  return value == nullptr || value->is_null();
}

std::expected<ResultSet, std::string> run_clause_pipeline(dir_graph::DirGraph& graph,
                                                          std::span<const ast::Clause> clauses, ResultSet rows,
                                                          MutationCtx& ctx, std::vector<ClauseStats>& profile) {
  return PipelineRun(graph, clauses, std::move(rows), ctx, profile).run();
}

}  // namespace ombrel::graph::languages::cypher::executor::write
