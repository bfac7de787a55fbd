#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/load_csv/csv_record_reader.hpp"
#include "ombrel/graph/languages/cypher/executor/load_csv/csv_source.hpp"
#include "ombrel/graph/languages/cypher/executor/result_row.hpp"

namespace ombrel::graph::languages::cypher::executor::load_csv {

// The open CSV source of one LOAD CSV clause: yields its data records in batches of rows that
// bind the clause's variable to a List of fields, or with headers to a Map from header name to
// field. A field is a String; an empty one is Null. Keeps the file open until destroyed. One
// reader per thread.
class RowReader {
 public:
  // Opens the resolved `path` for `clause` and reads the header row when the clause asks for
  // headers. Under ImportDir the opened file itself must lie inside the import directory, so a
  // folder swapped for a link since the path was resolved cannot lead outside. Fails with the
  // open, header, empty-file or restriction message.
  [[nodiscard]] static std::expected<RowReader, std::string> open(const ast::LoadCsvClause& clause,
                                                                  const std::filesystem::path& path,
                                                                  const LoadCsvAccess& access);

  // The next up to `max` rows (at least 1): fewer only at the end of the file, none once it is
  // spent. A reading failure drops the rows of this call and names the path and the data row,
  // counted over the whole file.
  [[nodiscard]] std::expected<std::vector<ResultRow>, std::string> next_batch(std::size_t max);
  // Takes back the storage of a batch the caller is done with (its rows are dropped), so the
  // next batch is read into it instead of a vector of its own.
  void reuse(std::vector<ResultRow> spent);

 private:
  RowReader(CsvRecordReader records, std::string variable, std::string display_path);
  datatypes::Value row_value();

  CsvRecordReader records_;
  std::optional<std::vector<std::string>> headers_;  // absent without headers
  // The header positions in name order, each name once at its last position: the order of a
  // row's Map, so that no row sorts its pairs.
  std::vector<std::size_t> map_order_;
  std::vector<datatypes::Value> fields_;  // the record's field values, moved into its List
  std::vector<ResultRow> spare_;          // empty storage for the next batch, from reuse()
  std::string variable_;
  std::string display_path_;
  std::uint64_t rows_read_ = 0;  // data rows; the header row does not count
};

}  // namespace ombrel::graph::languages::cypher::executor::load_csv
