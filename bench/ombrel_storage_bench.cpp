// Column append and point reads of Int64 and String cells, on the heap and spilled to mapped
// files, beside a plain std::vector<int64_t> floor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "ombrel/graph/io/spill_dir.hpp"
#include "ombrel/graph/storage/column_store/typed_column.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::datatypes::Value;
using ombrel::graph::storage::column_store::TypedColumn;

// kRows is the shared size of all the runs here and the factor in the items-per-second rates. It
// must stay below 2^32, because rows are addressed through a 32-bit cast.
const std::int64_t kRows = bench_support::scaled<std::int64_t>(10'000'000, 100'000);

// Row i holds the value i, so the sum over the column has a closed form that a caller can check: 5
// rows give 0+1+2+3+4 = 10 = 5*4/2.
TypedColumn make_int64_column(std::int64_t rows) {
  auto column = TypedColumn::from_type_str("int64");
  for (std::int64_t i = 0; i < rows; ++i) (void)column.push(Value::int64(i));
  return column;
}

// Point-reads every row in order through the typed accessor.
std::int64_t sum_rows(const TypedColumn& column, std::int64_t rows) {
  // A null or unreadable cell adds 0 instead of stopping the loop, so a hole shows up as a sum
  // that is too small.
  std::int64_t sum = 0;
  for (std::int64_t i = 0; i < rows; ++i) sum += column.int64_at(static_cast<std::uint32_t>(i)).value_or(0);
  return sum;
}

// Reads every row's cell and null flag straight from the column's arrays.
std::int64_t scan_rows(const TypedColumn& column) {
  // std::get throws std::bad_variant_access unless the column holds Int64 fixed cells, so this
  // works only for columns of that type.
  const auto& cells = std::get<ombrel::graph::storage::column_store::FixedCells<std::int64_t>>(column.cells());
  const auto data = cells.data.as_slice();
  const auto nulls = cells.nulls.as_slice();
  // The loop takes its length from data and indexes nulls with it, so the two arrays must run in
  // parallel. With the mask, a present 7 adds 7 & -1 = 7 and a null one adds 7 & 0 = 0.
  std::int64_t sum = 0;
  // A present flag (0) gives an all-ones mask, a null flag (1) a zero mask: no branch.
  for (std::size_t i = 0; i < data.size(); ++i) sum += data[i] & (static_cast<std::int64_t>(nulls[i]) - 1);
  return sum;
}

std::int64_t sum_vector(const std::vector<std::int64_t>& values) {
  std::int64_t sum = 0;
  for (const auto v : values) sum += v;
  return sum;
}

void bench_int64_vector_read(benchmark::State& state) {
  std::vector<std::int64_t> values(kRows);
  for (std::int64_t i = 0; i < kRows; ++i) values[i] = i;
  for (auto _ : state) benchmark::DoNotOptimize(sum_vector(values));
  state.SetItemsProcessed(state.iterations() * kRows);
}

void bench_int64_column_read(benchmark::State& state) {
  const auto column = make_int64_column(kRows);
  // The check goes through the typed accessor, while the timed loop scans the arrays directly. It
  // runs before timing starts, so it costs the measurement nothing.
  if (sum_rows(column, kRows) != kRows * (kRows - 1) / 2) state.SkipWithError("wrong sum");
  std::vector<std::int64_t> floor(kRows);
  for (std::int64_t i = 0; i < kRows; ++i) floor[i] = i;
  for (auto _ : state) benchmark::DoNotOptimize(scan_rows(column));
  // Time the floor in the same process for the ratio.
  const auto start = std::chrono::steady_clock::now();
  // Both sides run the same number of rounds after the framework's loop has ended, so these passes
  // stay out of the reported time and the ratio compares two averages.
  constexpr int kFloorRounds = 5;
  for (int r = 0; r < kFloorRounds; ++r) benchmark::DoNotOptimize(sum_vector(floor));
  const double floor_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kFloorRounds;
  const auto start_column = std::chrono::steady_clock::now();
  for (int r = 0; r < kFloorRounds; ++r) benchmark::DoNotOptimize(scan_rows(column));
  const double column_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_column).count() / kFloorRounds;
  state.counters["FIGURE_int64_column_read_vs_vector"] = column_seconds / floor_seconds;
  state.counters["FIGURE_int64_cell_bytes"] = static_cast<double>(column.heap_bytes()) / kRows;
  state.SetItemsProcessed(state.iterations() * kRows);
}

void bench_int64_column_point_read(benchmark::State& state) {
  const auto column = make_int64_column(kRows);
  for (auto _ : state) benchmark::DoNotOptimize(sum_rows(column, kRows));
  state.SetItemsProcessed(state.iterations() * kRows);
}

void bench_int64_column_append(benchmark::State& state) {
  // The column is a temporary that dies at the end of the statement, so the time covers growing it
  // and freeing it again.
  for (auto _ : state) benchmark::DoNotOptimize(make_int64_column(kRows).row_count());
  state.SetItemsProcessed(state.iterations() * kRows);
}

void bench_string_column_append_and_read(benchmark::State& state) {
  // The argument picks the storage: 0 keeps the cells on the heap, 1 spills them to files.
  const bool spilled = state.range(0) == 1;
  auto dir = ombrel::graph::io::create_spill_dir("ombrel_bench_");
  for (auto _ : state) {
    auto column = TypedColumn::from_type_str("string");
    // The spill comes before the first push, so the column is still empty and the appends
    // themselves are measured against the files.
    if (spilled) (void)column.materialize_to_file(*dir, "s");
    for (std::int64_t i = 0; i < kRows; ++i) (void)column.push(Value::string("cell"));
    std::size_t bytes = 0;
    // Reading the size of each text keeps the reads from being dropped; with four-character cells
    // the total is 4 * kRows.
    for (std::int64_t i = 0; i < kRows; ++i) bytes += column.text_at(static_cast<std::uint32_t>(i))->size();
    benchmark::DoNotOptimize(bytes);
  }
  // The column lives inside the loop body, so it is destroyed before its directory is deleted.
  std::filesystem::remove_all(*dir);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void bench_int64_mapped_append_and_read(benchmark::State& state) {
  auto dir = ombrel::graph::io::create_spill_dir("ombrel_bench_");
  for (auto _ : state) {
    auto column = TypedColumn::from_type_str("int64");
    (void)column.materialize_to_file(*dir, "i");
    for (std::int64_t i = 0; i < kRows; ++i) (void)column.push(Value::int64(i));
    // One time covers both the appends and the point reads, so this figure isn't comparable with
    // the append run alone.
    benchmark::DoNotOptimize(sum_rows(column, kRows));
  }
  std::filesystem::remove_all(*dir);
  state.SetItemsProcessed(state.iterations() * kRows);
}

}  // namespace

BENCHMARK(bench_int64_vector_read)->Unit(benchmark::kMillisecond);
BENCHMARK(bench_int64_column_read)->Unit(benchmark::kMillisecond);
BENCHMARK(bench_int64_column_point_read)->Unit(benchmark::kMillisecond);
BENCHMARK(bench_int64_column_append)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(bench_int64_mapped_append_and_read)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(bench_string_column_append_and_read)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
