// Rendering a FORMAT CSV result for a tool: the body written as a served file, and the inline
// cap with its record scan, each a growth check from 20,000 rows to 40,000 in the same run
// (FIGURE_csv_file_growth and FIGURE_csv_inline_growth, both about 2).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "ombrel/graph/io/spill_dir.hpp"
#include "ombrel_mcp/tools/cypher_exec.hpp"
#include "support/best_of.hpp"
#include "support/load_average.hpp"
#include "support/scale.hpp"

namespace {

namespace fs = std::filesystem;
using ombrel::datatypes::Value;
using ombrel::graph::session::ExecuteOutcome;

constexpr int kRounds = 7;
const std::size_t kRows = bench_support::scaled<std::size_t>(20'000, 200);

// `rows` rows of a title with a comma, a number and a float, as a track listing has them.
ExecuteOutcome track_rows(std::size_t rows) {
  ExecuteOutcome outcome;
  outcome.result.columns = {"title", "bpm", "energy"};
  for (std::size_t i = 0; i < rows; ++i) {
    outcome.result.rows.push_back({Value::string("Track " + std::to_string(i) + ", live"),
                                   Value::int64(static_cast<std::int64_t>(80 + i % 90)),
                                   Value::float64(static_cast<double>(i % 1000) / 1000.0)});
  }
  return outcome;
}

void bench_csv_render_growth(benchmark::State& state) {
  const fs::path dir = ombrel::graph::io::create_spill_dir("ombrel_mcp_render_bench_").value();
  const ombrel_mcp::csv_http::CsvHttpState serving = ombrel_mcp::csv_http::Serving{
      std::make_shared<const ombrel_mcp::csv_http::CsvHttpConfig>(ombrel_mcp::csv_http::CsvHttpConfig{dir, {}, 1})};
  const ombrel_mcp::csv_http::CsvHttpState inline_only = ombrel_mcp::csv_http::NotConfigured{};
  const ExecuteOutcome whole = track_rows(2 * kRows);
  const ExecuteOutcome half = track_rows(kRows);
  const auto render = [](const ExecuteOutcome& outcome, const ombrel_mcp::csv_http::CsvHttpState& csv) {
    benchmark::DoNotOptimize(ombrel_mcp::tools::render_cypher_output(outcome, true, csv));
  };
  const auto first = ombrel_mcp::tools::render_cypher_output(half, true, serving);
  if (!first || !first->starts_with("FORMAT CSV: " + std::to_string(kRows) + " row(s) written to")) {
    state.SkipWithError("the CSV file was not written");
    return;
  }
  for (auto _ : state) render(whole, serving);
  const auto [file_twice, file_once] =
      bench_support::best_seconds(kRounds, [&] { render(whole, serving); }, [&] { render(half, serving); });
  const auto [inline_twice, inline_once] =
      bench_support::best_seconds(kRounds, [&] { render(whole, inline_only); }, [&] { render(half, inline_only); });
  state.counters["file_ms_40000_rows"] = file_twice * 1e3;
  state.counters["inline_ms_40000_rows"] = inline_twice * 1e3;
  state.counters["FIGURE_csv_file_growth"] = file_twice / file_once;
  state.counters["FIGURE_csv_inline_growth"] = inline_twice / inline_once;
  state.counters["load_average"] = bench_support::load_average();
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace

BENCHMARK(bench_csv_render_growth)->Unit(benchmark::kMillisecond)->Iterations(1);
