// LOAD CSV as an import: a Track file of 100,000 rows and 20 columns (header row, numbers
// converted with toFloat and toInteger) loaded by LOAD CSV ... CREATE through execute_mut into
// an empty graph in memory storage, against its floor: the same file read with the CSV record
// reader, its cells parsed into typed columns and the table handed to add_nodes. The least of
// a few alternated rounds of wall time.
// FIGURE_load_csv_vs_bulk_loaders: the LOAD CSV statement over the floor (goal at most 1.5).
// Beside it, growth_twice_the_rows: the statement over the file against over a file of half
// its rows (about 2: what one clause keeps from row to row must keep the cost linear).
// limit load_csv_vs_bulk_loaders <= 1.5
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "common/fs/read_file.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/spill_dir.hpp"
#include "ombrel/graph/languages/cypher/executor/load_csv/csv_record_reader.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "support/best_of.hpp"
#include "support/keyed_music_library.hpp"
#include "support/load_average.hpp"
#include "support/scale.hpp"

namespace {

namespace fs = std::filesystem;
using ombrel::datatypes::ColumnType;
using ombrel::datatypes::DataFrame;
using ombrel::graph::dir_graph::DirGraph;
namespace keyed_music = bench_support::keyed_music;

const std::int64_t kTracks = bench_support::scaled<std::int64_t>(100'000, 1'000);
constexpr int kRounds = 3;

// The table as a CSV export writes it: a header row, then one line per track.
void write_csv(const DataFrame& table, const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  for (std::size_t c = 0; c < table.columns.size(); ++c) out << (c == 0 ? "" : ",") << table.columns[c].name;
  out << '\n';
  const std::size_t rows = ombrel::datatypes::column_length(table.columns.front().data);
  std::string line;
  for (std::size_t r = 0; r < rows; ++r) {
    line.clear();
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
      if (c > 0) line += ',';
      const std::optional<ombrel::datatypes::Value> held = table.columns[c].get_value(r);
      if (!held || held->is_null()) continue;  // an empty field, as an export writes a missing value
      const ombrel::datatypes::Value& cell = *held;
      if (cell.is(ombrel::datatypes::Kind::Int64)) {
        line += fmt::format("{}", cell.as_int64());
      } else if (cell.is(ombrel::datatypes::Kind::Float64)) {
        line += fmt::format("{}", cell.as_float64());
      } else {
        line += cell.as_string();
      }
    }
    out << line << '\n';
  }
}

// LOAD CSV ... CREATE with every column a property, numbers converted as the table types them.
std::string load_statement(const DataFrame& table) {
  std::string properties;
  for (const auto& column : table.columns) {
    if (!properties.empty()) properties += ", ";
    const std::string field = "row." + column.name;
    if (column.column_type == ColumnType::Int64) {
      properties += fmt::format("{}: toInteger({})", column.name, field);
    } else if (column.column_type == ColumnType::Float64) {
      properties += fmt::format("{}: toFloat({})", column.name, field);
    } else {
      properties += fmt::format("{}: {}", column.name, field);
    }
  }
  return "LOAD CSV WITH HEADERS FROM $path AS row CREATE (:Track {" + properties + "})";
}

std::size_t tracks_in(const DirGraph& graph) {
  const auto tracks = graph.type_indices.get("Track");
  return tracks ? tracks->to_vec().size() : 0;
}

std::size_t load_with_cypher(const std::string& statement, const fs::path& path) {
  DirGraph graph;
  ombrel::graph::session::QueryParams params;
  params["path"] = ombrel::datatypes::Value::string(path.string());
  ombrel::graph::session::ExecuteOptions options;
  options.params = params;
  options.csv_import = ombrel::graph::languages::cypher::executor::load_csv::Unrestricted{};
  const auto outcome = ombrel::graph::session::execute_mut(graph, statement, options);
  if (!outcome) {
    std::fprintf(stderr, "LOAD CSV failed: %s\n", outcome.error().message().c_str());
    return 0;
  }
  return tracks_in(graph);
}

// The floor: the records read, the cells parsed into columns of the table's types, add_nodes.
std::size_t load_with_bulk_loader(const std::vector<ColumnType>& types, const fs::path& path) {
  namespace load_csv = ombrel::graph::languages::cypher::executor::load_csv;
  auto file = common::fs::RegularFile::open(path, common::fs::Links::kFollow);
  if (!file) return 0;
  load_csv::CsvRecordReader records(std::move(*file), ',');
  if (!records.next_record() || records.field_count() != types.size()) return 0;
  std::vector<std::string> names;
  for (std::size_t c = 0; c < types.size(); ++c) names.emplace_back(records.field(c));
  std::vector<ombrel::datatypes::ColumnData> cells;
  for (const ColumnType type : types) cells.push_back(ombrel::datatypes::empty_column_data(type));
  for (;;) {
    auto more = records.next_record();
    if (!more) return 0;
    if (!*more) break;
    for (std::size_t c = 0; c < types.size(); ++c) {
      const std::string_view text = records.field(c);
      if (auto* ints = std::get_if<std::vector<std::optional<std::int64_t>>>(&cells[c])) {
        std::int64_t x = 0;
        const bool read = !text.empty() && std::from_chars(text.data(), text.data() + text.size(), x).ec == std::errc{};
        ints->push_back(read ? std::optional(x) : std::nullopt);
      } else if (auto* floats = std::get_if<std::vector<std::optional<double>>>(&cells[c])) {
        double x = 0;
        const bool read = !text.empty() && std::from_chars(text.data(), text.data() + text.size(), x).ec == std::errc{};
        floats->push_back(read ? std::optional(x) : std::nullopt);
      } else {
        std::get<std::vector<std::optional<std::string>>>(cells[c]).emplace_back(std::string(text));
      }
    }
  }
  DataFrame table;
  for (std::size_t c = 0; c < types.size(); ++c) {
    if (!table.add_column(names[c], types[c], std::move(cells[c]))) return 0;
  }
  DirGraph graph;
  if (!ombrel::graph::mutation::add_nodes(graph, std::move(table), "Track", "content_hash", "title", std::nullopt)) {
    return 0;
  }
  return tracks_in(graph);
}

void bench_load_csv_ingest(benchmark::State& state) {
  const fs::path dir = *ombrel::graph::io::create_spill_dir("ombrel_load_csv_ingest_bench_");
  const fs::path file = dir / "tracks.csv";
  const fs::path half = dir / "half.csv";
  const DataFrame table = keyed_music::track_table(kTracks);
  write_csv(table, file);
  write_csv(keyed_music::track_table(kTracks / 2), half);
  std::vector<ColumnType> types;
  for (const auto& column : table.columns) types.push_back(column.column_type);
  const std::string statement = load_statement(table);
  const auto tracks_expected = static_cast<std::size_t>(kTracks);
  if (load_with_cypher(statement, file) != tracks_expected || load_with_bulk_loader(types, file) != tracks_expected ||
      load_with_cypher(statement, half) != tracks_expected / 2) {
    state.SkipWithError("the loads disagree");
  }
  std::pair<double, double> best;
  for (auto _ : state) {
    best = bench_support::best_seconds(
        kRounds, [&] { benchmark::DoNotOptimize(load_with_cypher(statement, file)); },
        [&] { benchmark::DoNotOptimize(load_with_bulk_loader(types, file)); });
  }
  const auto [twice, once] = bench_support::best_seconds(
      kRounds, [&] { benchmark::DoNotOptimize(load_with_cypher(statement, file)); },
      [&] { benchmark::DoNotOptimize(load_with_cypher(statement, half)); });
  state.counters["load_csv_ms"] = best.first * 1e3;
  state.counters["bulk_loaders_ms"] = best.second * 1e3;
  state.counters["growth_twice_the_rows"] = twice / once;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_load_csv_vs_bulk_loaders"] = best.first / best.second;
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}
BENCHMARK(bench_load_csv_ingest)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
