/*
 * Opens the file behind a LOAD CSV and drives the rest of the statement over its rows. The source
 * value is resolved to a path, a reader is opened on it, and the loop alternates between reading a
 * batch, running it and gathering the result. Row storage circulates from the gathered result back
 * to the reader.
 */
#include "ombrel/graph/languages/cypher/executor/load_csv/csv_batches.hpp"

#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/load_csv/batching_barrier.hpp"

namespace ombrel::graph::languages::cypher::executor::load_csv {
namespace {

// The local file a LOAD CSV source value names under `access`.
std::expected<std::filesystem::path, std::string> csv_path(const datatypes::Value& source,
                                                          const LoadCsvAccess& access) {
  // Null is tested before the kind check, which would otherwise report it as a wrong type and hide
  // the likely cause.
  if (source.is_null()) {
    return std::unexpected(std::string("LOAD CSV FROM evaluated to null \u2014 check the parameter you passed"));
  }
  if (!source.is(datatypes::Kind::String)) {
    return std::unexpected(
        fmt::format("LOAD CSV FROM expects a string path or file:// URL, got {}", source.type_name()));
  }
  return resolve_csv_source(source.as_string(), access);
}

// Adds one batch's result to the rows gathered so far. Gives back the result's emptied row
// storage for the next batch to be read into; none when the result was kept whole.
std::vector<ResultRow> gather(std::optional<ResultSet>& gathered, ResultSet batch) {
  // The first result becomes the accumulator itself, so its rows are not moved one by one.
  if (!gathered) {
    gathered = std::move(batch);
    return {};
  }
  std::move(batch.rows.begin(), batch.rows.end(), std::back_inserter(gathered->rows));
  if (gathered->columns.empty()) gathered->columns = std::move(batch.columns);
  return std::move(batch.rows);
}

}  // namespace

std::expected<OpenedCsv, std::string> open_csv_source(const ast::LoadCsvClause& clause,
                                                      const datatypes::Value& source, const LoadCsvAccess& access) {
  auto path = csv_path(source, access);
  if (!path) return std::unexpected(std::move(path.error()));
  auto reader = RowReader::open(clause, *path, access);
  if (!reader) return std::unexpected(std::move(reader.error()));
  // The path is moved only now, after the reader has been opened with it.
  return OpenedCsv{std::move(*path), std::move(*reader)};
}

std::expected<ResultSet, std::string> run_csv_batches(OpenedCsv& csv, const std::optional<std::string>& barrier,
                                                      const BatchRunner& run, std::vector<ClauseStats>& profile) {
  // Asking for 1,000,001 rows lets a file of exactly 1,000,000 pass while one more row reveals the
  // excess.
  const std::size_t batch_rows = barrier ? kCsvMaxHeldRows + 1 : kCsvBatchRows;
  std::optional<ResultSet> gathered;
  for (;;) {
    auto batch = csv.reader.next_batch(batch_rows);
    if (!batch) return std::unexpected(std::move(batch.error()));
    // Reached after a full final batch: 2,000 rows make two full batches, then an empty read.
    if (batch->empty()) break;
    if (barrier && batch->size() > kCsvMaxHeldRows) {
      return std::unexpected(csv_ceiling_message(*barrier, csv.path.string()));
    }
    // Must be computed before the batch is moved into the run. A short batch means the file is
    // exhausted, which saves another read.
    const bool last = batch->size() < batch_rows;
    std::vector<ClauseStats> batch_profile;
    auto result = run(ResultSet{.rows = std::move(*batch), .columns = {}, .lazy_return = {}}, batch_profile);
    if (!result) return std::unexpected(std::move(result.error()));
    merge_profile(profile, batch_profile);
    csv.reader.reuse(gather(gathered, std::move(*result)));
    if (last) break;
  }
  return gathered ? std::move(*gathered) : ResultSet{};
}

}  // namespace ombrel::graph::languages::cypher::executor::load_csv
