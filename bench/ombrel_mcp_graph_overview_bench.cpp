// graph_overview through its route (decoding, freshness check, read lock, identity header, stale
// warning) on a served file of 20,000 Track nodes, beside its floor: compute_description called
// directly on the same graph; the median of 30 alternated runs of each
// (FIGURE_graph_overview_vs_describe, at most 1.3). Then the bare call's wipe of the temporary
// directory at 2,000 and 4,000 files, each beside its floor of removing the same files one by
// one (FIGURE_temp_wipe_growth: the time at 4,000 over the time at 2,000, about 2).
// limit graph_overview_vs_describe <= 1.3
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "ombrel/graph/introspection/describe/describe.hpp"
#include "ombrel/graph/io/spill_dir.hpp"
#include "ombrel_mcp/tools/graph_overview.hpp"
#include "support/best_of.hpp"
#include "support/graph_tool_route.hpp"
#include "support/load_average.hpp"

namespace {

namespace fs = std::filesystem;
namespace describe = ombrel::graph::introspection::describe;

constexpr int kRuns = 30;
constexpr int kWipeRounds = 7;
constexpr int kWipeFiles = 2000;

void bench_graph_overview_route(benchmark::State& state) {
  const fs::path dir = ombrel::graph::io::create_spill_dir("ombrel_mcp_overview_bench_").value();
  // 20,000 Track nodes with a title and a bpm.
  const auto served = bench_support::served_graph_file(
      dir, "UNWIND range(1, 20000) AS i CREATE (:Track {title: 'T' + toString(i), bpm: 60 + i % 120})");
  bench_support::GraphToolRoute route(served, "graph_overview", std::nullopt);
  const auto through_route = [&] { benchmark::DoNotOptimize(route.call()); };
  const auto graph = served.active().read([](const auto& active) { return active->graph.graph; });
  describe::DescribeOptions options;
  options.value_len_limit = 40;
  const auto direct = [&] {
    auto described = describe::compute_description(*graph, options);
    if (!described) bench_support::route_bench_failed(described.error());
    benchmark::DoNotOptimize(described);
  };
  for (auto _ : state) through_route();
  const auto [route_median, direct_median] = bench_support::alternated_medians(kRuns, through_route, direct);
  state.counters["route_ms"] = route_median * 1e3;
  state.counters["describe_ms"] = direct_median * 1e3;
  state.counters["FIGURE_graph_overview_vs_describe"] = route_median / direct_median;
  state.counters["load_average"] = bench_support::load_average();
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

// `count` small files in `dir`, as FORMAT CSV exports leave them.
std::vector<fs::path> fill(const fs::path& dir, int count) {
  std::vector<fs::path> files;
  for (int i = 0; i < count; ++i) {
    files.push_back(dir / ("ombrel-" + std::to_string(i) + ".csv"));
    std::ofstream(files.back()) << "n\n1\n";
  }
  return files;
}

// The least processor time of wiping `count` files, and of removing them one by one, over
// kWipeRounds: the work is all system calls on this thread, which other load then slows less.
std::pair<double, double> wipe_times(const fs::path& dir, int count) {
  double best_wipe = 1e9;
  double best_floor = 1e9;
  for (int round = 0; round < kWipeRounds; ++round) {
    fill(dir, count);
    best_wipe = std::min(best_wipe, bench_support::thread_cpu_seconds_of([&] { ombrel_mcp::tools::wipe_temp_dir(dir); }));
    if (!fs::is_empty(dir)) bench_support::route_bench_failed("the wipe left entries");
    const std::vector<fs::path> files = fill(dir, count);
    best_floor = std::min(best_floor, bench_support::thread_cpu_seconds_of([&] {
      for (const fs::path& file : files) fs::remove(file);
    }));
  }
  return {best_wipe, best_floor};
}

void bench_temp_wipe_growth(benchmark::State& state) {
  const fs::path dir = ombrel::graph::io::create_spill_dir("ombrel_mcp_wipe_bench_").value();
  for (auto _ : state) benchmark::DoNotOptimize(wipe_times(dir, 100));
  const auto [single_wipe, single_floor] = wipe_times(dir, kWipeFiles);
  const auto [double_wipe, double_floor] = wipe_times(dir, 2 * kWipeFiles);
  state.counters["wipe_2000_ms"] = single_wipe * 1e3;
  state.counters["wipe_4000_ms"] = double_wipe * 1e3;
  state.counters["wipe_vs_remove_2000"] = single_wipe / single_floor;
  state.counters["wipe_vs_remove_4000"] = double_wipe / double_floor;
  state.counters["FIGURE_temp_wipe_growth"] = double_wipe / single_wipe;
  state.counters["load_average"] = bench_support::load_average();
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace

BENCHMARK(bench_graph_overview_route)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(bench_temp_wipe_growth)->Unit(benchmark::kMillisecond)->Iterations(1);
