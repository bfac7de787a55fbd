// A writing LOAD CSV statement through execute_mut over a 200,000-row track export: the
// session's preparation, names check, checkpoint, per-statement settings, batch loop and
// pipeline around a write step that only counts the rows it receives. Its floor is the row
// reader alone over the same file in the same 1000-row batches, so the figure is what the
// writing session adds to reading the file. Beside it: the growth from half the file to the
// whole (the batches must keep the cost linear).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/spill_dir.hpp"
#include "ombrel/graph/languages/cypher/executor/load_csv/csv_source.hpp"
#include "ombrel/graph/languages/cypher/executor/write/mutation_ctx.hpp"
#include "ombrel/graph/languages/cypher/executor/write/write_step.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "support/best_of.hpp"
#include "support/csv_rows.hpp"
#include "support/load_average.hpp"
#include "support/scale.hpp"

namespace {

namespace fs = std::filesystem;
namespace cypher = ombrel::graph::languages::cypher;
namespace load_csv = cypher::executor::load_csv;
namespace session = ombrel::graph::session;

const int kRows = bench_support::scaled<int>(200'000, 2'000);
constexpr int kRounds = 5;
constexpr const char* kStatement = "LOAD CSV WITH HEADERS FROM $file AS row CREATE (t:Track)";

// id, title, artist, genre, tempo, after a header row.
void write_tracks(const fs::path& path, int rows) {
  const char* genres[] = {"rock", "jazz", "electronic", "folk", "hip hop", "classical"};
  std::ofstream out(path, std::ios::binary);
  out << "id,title,artist,genre,tempo\n";
  for (int i = 0; i < rows; ++i) {
    out << fmt::format("{},Track {},Artist {},{},{:.2f}\n", i, i, i % 997, genres[i % 6], 60.0 + (i % 120));
  }
}

// Counts the rows of each write clause as created nodes, writing nothing.
class CountingStep : public cypher::executor::write::WriteStep {
 public:
  std::expected<cypher::ResultSet, std::string> run(ombrel::graph::dir_graph::DirGraph&, const cypher::ast::Clause&,
                                                    cypher::ResultSet rows,
                                                    cypher::executor::write::MutationCtx& ctx) override {
    ctx.stats.nodes_created += rows.rows.size();
    return rows;
  }
};

std::uint64_t rows_through_session(ombrel::graph::dir_graph::DirGraph& graph, const fs::path& file) {
  session::QueryParams params;
  params["file"] = ombrel::datatypes::Value::string(file.string());
  session::ExecuteOptions options;
  options.params = params;
  options.csv_import = load_csv::Unrestricted{};
  auto outcome = session::execute_mut(graph, kStatement, options);
  if (!outcome || !outcome->result.mutation_stats) return 0;
  return outcome->result.mutation_stats->nodes_created;
}

std::uint64_t rows_through_reader(const fs::path& file) { return bench_support::rows_read_in_batches(file, true); }

void bench_session_writes(benchmark::State& state) {
  const fs::path dir = *ombrel::graph::io::create_spill_dir("ombrel_session_writes_bench_");
  const fs::path whole = dir / "tracks.csv";
  const fs::path half = dir / "half.csv";
  write_tracks(whole, kRows);
  write_tracks(half, kRows / 2);
  CountingStep step;
  const cypher::executor::write::ScopedWriteStep installed(step);
  ombrel::graph::dir_graph::DirGraph graph;
  const auto rows_expected = static_cast<std::size_t>(kRows);
  if (rows_through_session(graph, whole) != rows_expected || rows_through_reader(whole) != rows_expected ||
      rows_through_session(graph, half) != rows_expected / 2) {
    state.SkipWithError("the row counts disagree");
  }
  for (auto _ : state) benchmark::DoNotOptimize(rows_through_session(graph, whole));
  const auto [writes, floor] = bench_support::best_thread_cpu_seconds(
      kRounds, [&] { benchmark::DoNotOptimize(rows_through_session(graph, whole)); },
      [&] { benchmark::DoNotOptimize(rows_through_reader(whole)); });
  const auto [twice, once] = bench_support::best_thread_cpu_seconds(
      kRounds, [&] { benchmark::DoNotOptimize(rows_through_session(graph, whole)); },
      [&] { benchmark::DoNotOptimize(rows_through_session(graph, half)); });
  state.counters["FIGURE_session_writes_vs_row_reader"] = writes / floor;
  state.counters["growth_twice_the_rows"] = twice / once;
  state.counters["session_ns_per_row"] = writes * 1e9 / kRows;
  state.counters["reader_ns_per_row"] = floor * 1e9 / kRows;
  state.counters["load_average"] = bench_support::load_average();
  state.SetItemsProcessed(state.iterations() * kRows);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace

BENCHMARK(bench_session_writes)->Unit(benchmark::kMillisecond)->Iterations(1);
