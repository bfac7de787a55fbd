// A query that starts with LOAD CSV: the clauses after it run once per batch of the file's
// rows, or once over the whole file when one of them needs every row at once.
#include <atomic>
#include <utility>

#include <fmt/format.h>

#include "ombrel/graph/languages/cypher/executor/clause_display.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/load_csv/batching_barrier.hpp"
#include "ombrel/graph/languages/cypher/executor/load_csv/row_reader.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

// Atomic because queries on several threads may add to it; relaxed order will do for a plain
// tally.
std::atomic<std::uint64_t> batch_run_count{0};

// The local file a LOAD CSV source value names under `access`.
Outcome<std::filesystem::path> csv_path(const datatypes::Value& source, const load_csv::LoadCsvAccess& access) {
  // Tested ahead of the type, so that a forgotten parameter gets a hint and not a complaint about
  // its type.
  if (source.is_null()) {
    return std::unexpected(std::string("LOAD CSV FROM evaluated to null \u2014 check the parameter you passed"));
  }
  if (!source.is(datatypes::Kind::String)) {
    return std::unexpected(
        fmt::format("LOAD CSV FROM expects a string path or file:// URL, got {}", source.type_name()));
  }
  return load_csv::resolve_csv_source(source.as_string(), access);
}

// Adds one batch's result to the rows gathered so far.
void gather(std::optional<ResultSet>& gathered, ResultSet batch) {
  // The first batch is taken whole, along with its columns and whatever else its ResultSet
  // carries; later ones add only their rows.
  if (!gathered) {
    gathered = std::move(batch);
    return;
  }
  std::move(batch.rows.begin(), batch.rows.end(), std::back_inserter(gathered->rows));
  // Only the rows were moved out above, so the batch's columns are still intact. They are used
  // when no earlier batch brought any.
  if (gathered->columns.empty()) gathered->columns = std::move(batch.columns);
}

}  // namespace

std::uint64_t load_csv_batch_runs() { return batch_run_count.load(std::memory_order_relaxed); }

// Reads the file batch by batch, runs the remaining clauses on each batch as a query of their own,
// and joins the results in file order. The first clause must be a LoadCsvClause, or std::get
// throws.
Outcome<ResultSet> CypherExecutor::execute_load_csv_batches(const ast::CypherQuery& query,
                                                            std::vector<ClauseStats>* profile) const {
  const auto& clause = std::get<ast::LoadCsvClause>(query.clauses.front().form);
  // Nothing is bound before the first clause, so the source sees an empty row: literals and
  // parameters work, variables do not.
  const auto source = evaluate_expression(clause.source, ResultRow{});
  if (!source) return std::unexpected(source.error());
  const std::span<const ast::Clause> rest = std::span(query.clauses).subspan(1);
  const std::optional<std::string> barrier = load_csv::batching_barrier(rest);
  ast::CypherQuery batch_query;
  batch_query.clauses.assign(rest.begin(), rest.end());
  batch_query.profile = query.profile;
  batch_query.output_format = query.output_format;

  auto path = csv_path(*source, csv_import);
  if (!path) return std::unexpected(std::move(path.error()));
  auto reader = load_csv::RowReader::open(clause, *path, csv_import);
  if (!reader) return std::unexpected(std::move(reader.error()));
  // With a barrier one batch must hold the whole file. Asking for one row more than the ceiling
  // tells a file that just fits from one that is too long.
  const std::size_t batch_rows = barrier ? load_csv::kCsvMaxHeldRows + 1 : load_csv::kCsvBatchRows;

  std::optional<ResultSet> gathered;
  std::vector<ClauseStats> merged;
  for (;;) {
    auto batch = reader->next_batch(batch_rows);
    if (!batch) return std::unexpected(std::move(batch.error()));
    if (batch->empty()) break;
    // Refuses the file before any clause has run on its rows.
    if (barrier && batch->size() > load_csv::kCsvMaxHeldRows) {
      return std::unexpected(load_csv::csv_ceiling_message(*barrier, path->string()));
    }
    // A short batch means the file is spent, which saves another read. If the rows fill the last
    // batch exactly, the next one comes back empty and ends the loop above. With a barrier, a
    // batch that passed the ceiling test is always short, so the clauses run only once.
    const bool last = batch->size() < batch_rows;
    std::vector<ClauseStats> batch_profile;
    ResultSet rows{.rows = std::move(*batch), .columns = {}, .lazy_return = {}};
    auto result = execute_clauses_profiled(batch_query, std::move(rows), query.profile ? &batch_profile : nullptr);
    batch_run_count.fetch_add(1, std::memory_order_relaxed);
    // Ends the whole query, dropping the rows gathered from earlier batches.
    if (!result) return std::unexpected(std::move(result.error()));
    merge_profile(merged, batch_profile);
    gather(gathered, std::move(*result));
    if (last) break;
  }
  if (profile != nullptr) {
    // The clause after LOAD CSV heads the merged list, and its incoming rows are the ones read
    // from the file.
    const std::uint64_t rows_read = merged.empty() ? 0 : merged.front().rows_in;
    profile->push_back({clause_display_name(query.clauses.front()), 0, rows_read, 0});
    std::move(merged.begin(), merged.end(), std::back_inserter(*profile));
  }
  // Nothing is gathered when the file has no data rows; the clauses have not run then, and the
  // result has neither rows nor columns.
  return gathered ? std::move(*gathered) : ResultSet{};
}

}  // namespace ombrel::graph::languages::cypher::executor
