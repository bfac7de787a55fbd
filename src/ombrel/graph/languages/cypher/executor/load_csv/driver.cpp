// A query that starts with LOAD CSV: the clauses after it run once per batch of the file's
// rows, or once over the whole file when one of them needs every row at once.
#include <atomic>
#include <iterator>
#include <utility>

#include "ombrel/graph/languages/cypher/executor/clause_display.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/load_csv/batching_barrier.hpp"
#include "ombrel/graph/languages/cypher/executor/load_csv/csv_batches.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

// Shared by all executors of the process, hence atomic. Relaxed order is enough, because the
// number is only a tally and no other data is published through it.
std::atomic<std::uint64_t> batch_run_count{0};

}  // namespace

std::uint64_t load_csv_batch_runs() { return batch_run_count.load(std::memory_order_relaxed); }

// Runs the clauses after LOAD CSV as a query of their own, through a callback that run_csv_batches
// is given. The first clause must be a LoadCsvClause, or std::get throws.
Outcome<ResultSet> CypherExecutor::execute_load_csv_batches(const ast::CypherQuery& query,
                                                            std::vector<ClauseStats>* profile) const {
  const auto& clause = std::get<ast::LoadCsvClause>(query.clauses.front().form);
  // LOAD CSV comes first in the query, so no variables are bound yet and the source is evaluated
  // against an empty row.
  const auto source = evaluate_expression(clause.source, ResultRow{});
  if (!source) return std::unexpected(source.error());
  const std::span<const ast::Clause> rest = std::span(query.clauses).subspan(1);
  const std::optional<std::string> barrier = load_csv::batching_barrier(rest);
  ast::CypherQuery batch_query;
  batch_query.clauses.assign(rest.begin(), rest.end());
  batch_query.profile = query.profile;
  batch_query.output_format = query.output_format;

  auto csv = load_csv::open_csv_source(clause, *source, csv_import);
  if (!csv) return std::unexpected(std::move(csv.error()));
  // Captures by reference, so it must not outlive this call. A run is counted whether it succeeds
  // or fails.
  const load_csv::BatchRunner run = [&](ResultSet rows, std::vector<ClauseStats>& batch_profile) {
    auto result = execute_clauses_profiled(batch_query, std::move(rows), query.profile ? &batch_profile : nullptr);
    batch_run_count.fetch_add(1, std::memory_order_relaxed);
    return result;
  };
  std::vector<ClauseStats> merged;
  auto gathered = load_csv::run_csv_batches(*csv, barrier, run, merged);
  // Returns before `profile` is touched, so a failed query adds no entries to it.
  if (!gathered) return gathered;
  if (profile != nullptr) {
    // The first merged entry belongs to the clause right after LOAD CSV, so the rows it took in
    // are the rows LOAD CSV produced. Without any entries the count is 0.
    const std::uint64_t rows_read = merged.empty() ? 0 : merged.front().rows_in;
    profile->push_back({clause_display_name(query.clauses.front()), 0, rows_read, 0});
    std::move(merged.begin(), merged.end(), std::back_inserter(*profile));
  }
  return gathered;
}

}  // namespace ombrel::graph::languages::cypher::executor
