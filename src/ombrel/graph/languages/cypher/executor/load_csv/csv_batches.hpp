#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/load_csv/csv_source.hpp"
#include "ombrel/graph/languages/cypher/executor/load_csv/row_reader.hpp"
#include "ombrel/graph/languages/cypher/result.hpp"

// The batch loop of a statement that begins with LOAD CSV, shared by reading and writing runs:
// the file opened from the clause's evaluated source, then its rows handed on batch by batch.
namespace ombrel::graph::languages::cypher::executor::load_csv {

// An opened LOAD CSV source: the resolved path and the reader of its rows.
struct OpenedCsv {
  std::filesystem::path path;
  RowReader reader;
};

// Opens the file the evaluated `source` of `clause` names under `access`. Fails with "LOAD CSV
// FROM evaluated to null — check the parameter you passed" for Null, "LOAD CSV FROM expects a
// string path or file:// URL, got {kind}" for a value that is not a String, and with the
// resolution's refusal or the reader's open error.
[[nodiscard]] std::expected<OpenedCsv, std::string> open_csv_source(const ast::LoadCsvClause& clause,
                                                                   const datatypes::Value& source,
                                                                   const LoadCsvAccess& access);

// Runs the clauses after the LOAD CSV over one batch of rows (no columns), appending their
// PROFILE entries to the list given; the batch's result, or its failure's message.
using BatchRunner =
    std::function<std::expected<ResultSet, std::string>(ResultSet batch, std::vector<ClauseStats>& profile)>;

// Hands the rows of `csv` to `run`: in batches of kCsvBatchRows without a `barrier`; with one
// (batching_barrier's reason) as one batch, failing with csv_ceiling_message when the file has
// more than kCsvMaxHeldRows rows. Gives the results of the runs gathered (rows appended in
// order, the columns of the first run that has some; an empty set when no batch had rows) and
// merges each run's profile into `profile` by position. A read error or a failing run ends the
// loop with its message.
[[nodiscard]] std::expected<ResultSet, std::string> run_csv_batches(OpenedCsv& csv,
                                                                   const std::optional<std::string>& barrier,
                                                                   const BatchRunner& run,
                                                                   std::vector<ClauseStats>& profile);

}  // namespace ombrel::graph::languages::cypher::executor::load_csv
