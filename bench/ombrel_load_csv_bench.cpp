// LOAD CSV's row reader over a million-row, five-column file of track records, read in batches
// of 1000 rows, beside its floor: std::getline over the same file with each line split on
// commas into std::string fields. Beside the figure: the growth from half the file to the whole,
// and the records read without building row values.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/io/spill_dir.hpp"
#include "ombrel/graph/languages/cypher/executor/load_csv/batching_barrier.hpp"
#include "ombrel/graph/languages/cypher/executor/load_csv/row_reader.hpp"
#include "support/best_of.hpp"
#include "support/csv_rows.hpp"
#include "support/load_average.hpp"
#include "support/scale.hpp"

namespace {

namespace fs = std::filesystem;
namespace load_csv = ombrel::graph::languages::cypher::executor::load_csv;

// Both sizes are even, so kRows / 2 is an exact half and the growth counters compare a true factor
// of two.
const int kRows = bench_support::scaled<int>(1'000'000, 10'000);
constexpr int kRounds = 3;

// Rows shaped like an exported track table: id, title, artist, genre, tempo.
void write_tracks(const fs::path& path, int rows) {
  // The bounds of the distributions below are inclusive: 0 to 15 covers these 16 words and 0 to 5
  // the six genres. A change to either list must change its bound too, or the index runs past the
  // array or misses entries.
  const char* words[] = {"Love", "Night", "Blue", "River", "Dance", "Heart", "Fire", "Rain",
                         "Summer", "Road", "the", "of", "my", "in", "Dream", "Light"};
  const char* genres[] = {"rock", "jazz", "electronic", "folk", "hip hop", "classical"};
  // The fixed seed restarts the same sequence on every call, so the half file holds the same rows
  // as the first half of the whole one.
  std::mt19937 rng(50);
  std::uniform_int_distribution<int> word(0, 15);
  std::uniform_int_distribution<int> genre(0, 5);
  std::uniform_real_distribution<double> tempo(60.0, 180.0);
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < rows; ++i) {
    // No word or genre holds a comma, a quote or a line break, so no field needs quoting and a
    // plain split on commas finds the same five fields as a CSV parser.
    out << fmt::format("{},{} {} {},{} {},{},{:.2f}\n", i, words[word(rng)], words[word(rng)], words[word(rng)],
                       words[word(rng)], words[word(rng)], genres[genre(rng)], tempo(rng));
  }
}

std::uint64_t count_with_row_reader(const fs::path& path) { return bench_support::rows_read_in_batches(path, false); }

// The CSV records alone, without building row values: the share of the figure that is parsing.
std::uint64_t count_records(const fs::path& path) {
  auto file = common::fs::RegularFile::open(path, common::fs::Links::kFollow);
  if (!file) return 0;
  load_csv::CsvRecordReader records(std::move(*file), ',');
  std::uint64_t rows = 0;
  for (;;) {
    auto more = records.next_record();
    // A failed read and the end of the records both end the loop here, with the rows counted so
    // far.
    if (!more || !*more) return rows;
    // Handing the field's address to the benchmark library keeps the compiler from dropping the
    // parse as unused work.
    benchmark::DoNotOptimize(records.field(0).data());
    ++rows;
  }
}

std::uint64_t count_with_getline(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The line and the vector live outside the loop so that their buffers are reused from row to
  // row.
  std::string line;
  std::vector<std::string> fields;
  std::uint64_t rows = 0;
  while (std::getline(in, line)) {
    fields.clear();
    // For "a,b" the first pass finds the comma at 1, stores "a" and moves to 2; the second finds
    // none, stores the rest, "b", and stops. A trailing comma yields a last empty field, and an
    // empty line yields one empty field.
    for (std::size_t from = 0;;) {
      const std::size_t comma = line.find(',', from);
      fields.emplace_back(line, from, comma == std::string::npos ? std::string::npos : comma - from);
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
    benchmark::DoNotOptimize(fields.data());
    ++rows;
  }
  return rows;
}

void bench_load_csv(benchmark::State& state) {
  const fs::path dir = *ombrel::graph::io::create_spill_dir("ombrel_load_csv_bench_");
  const fs::path whole = dir / "tracks.csv";
  const fs::path half = dir / "half.csv";
  write_tracks(whole, kRows);
  write_tracks(half, kRows / 2);
  const auto rows_expected = static_cast<std::size_t>(kRows);
  // The counts are compared before any timing, since a ratio between readers that see different
  // rows would mean nothing. SkipWithError does not leave the function, so the clean-up at the end
  // still runs.
  if (count_with_row_reader(whole) != rows_expected || count_with_getline(whole) != rows_expected ||
      count_with_row_reader(half) != rows_expected / 2) {
    state.SkipWithError("the row counts disagree");
  }
  for (auto _ : state) benchmark::DoNotOptimize(count_with_row_reader(whole));
  const auto [reader, floor] = bench_support::best_seconds(
      kRounds, [&] { benchmark::DoNotOptimize(count_with_row_reader(whole)); },
      [&] { benchmark::DoNotOptimize(count_with_getline(whole)); });
  // The whole file is timed afresh beside the half rather than taken from the pair above; a reader
  // of linear cost gives a ratio near 2.
  const auto [twice, once] = bench_support::best_seconds(
      kRounds, [&] { benchmark::DoNotOptimize(count_with_row_reader(whole)); },
      [&] { benchmark::DoNotOptimize(count_with_row_reader(half)); });
  const auto [records, half_records] = bench_support::best_seconds(
      kRounds, [&] { benchmark::DoNotOptimize(count_records(whole)); },
      [&] { benchmark::DoNotOptimize(count_records(half)); });
  // Seconds become nanoseconds per row: 0.2 s over 1,000,000 rows is 200.
  state.counters["records_only_ns_per_row"] = records * 1e9 / kRows;
  state.counters["records_only_growth"] = records / half_records;
  state.counters["FIGURE_load_csv_vs_getline"] = reader / floor;
  state.counters["growth_twice_the_rows"] = twice / once;
  state.counters["reader_ns_per_row"] = reader * 1e9 / kRows;
  state.counters["floor_ns_per_row"] = floor * 1e9 / kRows;
  state.counters["load_average"] = bench_support::load_average();
  state.SetItemsProcessed(state.iterations() * kRows);
  // With an error code passed in, a failed removal does not throw out of the benchmark.
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace

BENCHMARK(bench_load_csv)->Unit(benchmark::kMillisecond)->Iterations(1);
