/*
 * Opens a CSV file and turns its records into rows that bind one variable. Opening also consumes
 * the header record, if the clause has one, so that batches start at the first data record. Each
 * record is converted to a value before the next is read, because its fields are only borrowed
 * from the record reader. The work that depends on the headers alone is done once, at opening, and
 * every row then follows the resulting order.
 */
#include "ombrel/graph/languages/cypher/executor/load_csv/row_reader.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

#include <fmt/format.h>

#include "common/text/display_path.hpp"

namespace ombrel::graph::languages::cypher::executor::load_csv {
namespace {

namespace fs = std::filesystem;
using datatypes::PropMap;
using datatypes::PropPair;
using datatypes::Value;

// Rows reserved for a batch up front; a larger batch grows as it fills.
constexpr std::size_t kReservedRows = 1000;

// The record reader hands over a field without its quotes, so a field written as "" becomes Null
// just like one with nothing between its terminators.
Value field_value(std::string_view field) { return field.empty() ? Value::null() : Value::string(field); }

// Fails with the restriction message when the opened file lies outside the import directory.
std::expected<void, std::string> check_opened_inside(const common::fs::RegularFile& file, const fs::path& path,
                                                     const ImportDir& import) {
  auto directory = canonical_import_dir(import);
  if (!directory) return std::unexpected(std::move(directory.error()));
  // Asks the open file for its path instead of relying on `path`, which may have come to name
  // something else since it was resolved.
  auto opened = file.opened_path();
  if (!opened) {
    return std::unexpected(
        fmt::format("LOAD CSV cannot open {}: {}", common::text::display_path(path), opened.error().message()));
  }
  return check_inside(*directory, *opened);
}

std::expected<common::fs::RegularFile, std::string> open_file(const fs::path& path, const LoadCsvAccess& access) {
  auto file = common::fs::RegularFile::open(path, common::fs::Links::kFollow);
  if (!file) {
    return std::unexpected(
        fmt::format("LOAD CSV cannot open {}: {}", common::text::display_path(path), file.error().message()));
  }
  // Has to follow the opening, since the check is about the file now held open. On refusal `file`
  // goes out of scope here and is not handed on.
  if (const auto* import = std::get_if<ImportDir>(&access)) {
    auto inside = check_opened_inside(*file, path, *import);
    if (!inside) return std::unexpected(std::move(inside.error()));
  }
  return std::move(*file);
}

// The positions of `headers` sorted by name (stable), keeping the last of equal names: where
// PropMap::from_pairs would put each header's field.
std::vector<std::size_t> map_order(const std::vector<std::string>& headers) {
  // For the headers b, a, b the positions start as 0, 1, 2 and sort to 1, 0, 2. Position 0 is then
  // skipped because the next one has the same name, which leaves 1, 2.
  std::vector<std::size_t> order(headers.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return headers[a] < headers[b]; });
  std::vector<std::size_t> kept;
  kept.reserve(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    // The stable sort keeps equal names in column order, so the last of a group is the rightmost
    // column.
    if (k + 1 < order.size() && headers[order[k + 1]] == headers[order[k]]) continue;
    kept.push_back(order[k]);
  }
  return kept;
}

}  // namespace

RowReader::RowReader(CsvRecordReader records, std::string variable, std::string display_path)
    : records_(std::move(records)), variable_(std::move(variable)), display_path_(std::move(display_path)) {}

std::expected<RowReader, std::string> RowReader::open(const ast::LoadCsvClause& clause, const fs::path& path,
                                                      const LoadCsvAccess& access) {
  auto file = open_file(path, access);
  if (!file) return std::unexpected(std::move(file.error()));
  RowReader reader(CsvRecordReader(std::move(*file), clause.field_terminator.value_or(',')), clause.variable,
                   common::text::display_path(path));
  // With headers_ left absent, row_value makes Lists, and the first record stays unread as data.
  if (!clause.with_headers) return reader;
  auto read = reader.records_.next_record();
  if (!read) return std::unexpected(fmt::format("LOAD CSV header read failed on {}: {}", reader.display_path_, read.error()));
  // A file of nothing but line breaks ends up here too, since the record reader skips them in
  // search of a record.
  if (!*read) return std::unexpected(fmt::format("LOAD CSV WITH HEADERS was given an empty file: {}", reader.display_path_));
  std::vector<std::string> headers;
  headers.reserve(reader.records_.field_count());
  // The names are copied into strings because the views die at the next next_record(), while the
  // headers serve every row.
  for (std::size_t i = 0; i < reader.records_.field_count(); ++i) headers.emplace_back(reader.records_.field(i));
  // Must come before the move on the next line, which empties `headers`.
  reader.map_order_ = map_order(headers);
  reader.headers_ = std::move(headers);
  return reader;
}

std::expected<std::vector<ResultRow>, std::string> RowReader::next_batch(std::size_t max) {
  // Takes the storage given back through reuse(), if any, and leaves spare_ empty.
  std::vector<ResultRow> rows = std::exchange(spare_, {});
  // The cap keeps a very large `max` from claiming memory for rows that a short file never
  // delivers.
  rows.reserve(std::min(max, kReservedRows));
  while (rows.size() < max) {
    auto read = records_.next_record();
    if (!read) {
      // rows_read_ counts the rows already delivered, so after 41 good rows the failure is
      // reported at row 42.
      return std::unexpected(
          fmt::format("LOAD CSV failed reading {} at row {}: {}", display_path_, rows_read_ + 1, read.error()));
    }
    if (!*read) break;
    ++rows_read_;
    ResultRow& row = rows.emplace_back();
    row.projected.entries.reserve(1);
    row.projected.entries.emplace_back(variable_, row_value());
  }
  return rows;
}

void RowReader::reuse(std::vector<ResultRow> spent) {
  // Destroys the rows now, not at the next batch, while the vector keeps its capacity.
  spent.clear();
  spare_ = std::move(spent);
}

// The value the last record binds: a List of its fields, or with headers a Map by header name
// (fields past the headers dropped, missing fields Null, the later of two equal names kept).
Value RowReader::row_value() {
  const std::size_t fields = records_.field_count();
  if (!headers_) {
    // The vector lives on between calls and may still hold elements whose values went into the
    // previous List.
    fields_.clear();
    for (std::size_t i = 0; i < fields; ++i) fields_.push_back(field_value(records_.field(i)));
    return Value::list_moving(fields_);
  }
  std::vector<PropPair> pairs;
  pairs.reserve(map_order_.size());
  // With headers a, b, c and the record 1,2 the position 2 is not below the field count 2, so c
  // becomes Null. A fourth field would never be visited, as no header position points to it.
  for (const std::size_t i : map_order_) {
    pairs.emplace_back((*headers_)[i], i < fields ? field_value(records_.field(i)) : Value::null());
  }
  return Value::map(PropMap::from_pairs(std::move(pairs)));
}

}  // namespace ombrel::graph::languages::cypher::executor::load_csv
