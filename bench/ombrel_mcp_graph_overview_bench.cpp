// graph_overview through its route (decoding, freshness check, read lock, identity header, stale
// warning) on a served file of 20,000 Track nodes, beside its floor: compute_description called
// directly on the same graph; the median of 30 alternated runs of each
// (FIGURE_graph_overview_vs_describe, at most 1.3). Then the bare call's wipe of the temporary
// directory at 2,000 and 4,000 files, each beside its floor of removing the same files one by
// one (FIGURE_temp_wipe_growth: the time at 4,000 over the time at 2,000, about 2).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/introspection/describe/describe.hpp"
#include "ombrel/graph/io/portable_writer.hpp"
#include "ombrel/graph/io/spill_dir.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "ombrel_mcp/tools/graph_overview.hpp"
#include "ombrel_mcp/tools/open.hpp"
#include "ombrel_mcp/tools/register.hpp"
#include "support/best_of.hpp"
#include "support/load_average.hpp"
#include "vireo/protocol/memory_transport.hpp"
#include "vireo/protocol/peer.hpp"
#include "vireo/server/server/mcp_server.hpp"

namespace {

namespace fs = std::filesystem;
namespace describe = ombrel::graph::introspection::describe;
using ombrel_mcp::tools::GraphState;

constexpr int kRuns = 30;
constexpr int kWipeRounds = 5;
constexpr int kWipeFiles = 2000;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

// A served file of 20,000 Track nodes with a title and a bpm.
GraphState served_tracks(const fs::path& dir) {
  auto graph = std::make_shared<ombrel::graph::dir_graph::DirGraph>();
  const auto made = ombrel::graph::session::execute_mut(
      *graph, "UNWIND range(1, 20000) AS i CREATE (:Track {title: 'T' + toString(i), bpm: 60 + i % 120})", {});
  if (!made) fail(made.error().message());
  const fs::path file = dir / "tracks.omb";
  if (auto saved = ombrel::graph::io::save_graph_with(graph, file); !saved) fail(saved.error().message);
  GraphState state = GraphState::create(std::nullopt);
  state.set_read_only(true);
  if (auto opened = ombrel_mcp::tools::open_or_create(state, file, std::nullopt); !opened) fail(opened.error());
  return state;
}

double median(std::vector<double> times) {
  std::ranges::sort(times);
  return times[times.size() / 2];
}

void bench_graph_overview_route(benchmark::State& state) {
  const fs::path dir = ombrel::graph::io::create_spill_dir("ombrel_mcp_overview_bench_").value();
  const GraphState served = served_tracks(dir);
  const auto csv = std::make_shared<const ombrel_mcp::csv_http::CsvHttpState>(ombrel_mcp::csv_http::NotConfigured{});
  auto server =
      *vireo::server::server::McpServer::create(vireo::server::server::ServerOptions::from_manifest(nullptr, "bench"));
  ombrel_mcp::tools::register_graph_tools(*server, served, {}, {}, csv);
  auto ends = vireo::protocol::MemoryTransport::pair();
  vireo::protocol::Peer peer(*ends.first);
  const std::optional<common::json::Value> arguments;
  const auto* route = server->tools().find("graph_overview");
  const auto through_route = [&] {
    vireo::protocol::RequestContext request{.peer = peer, .meta = {}, .protocol_version = {}, .rules = {},
                                            .extensions = {}, .cancellation = {}};
    const vireo::server::server::ToolCallContext ctx{*server, "graph_overview", arguments, request};
    auto result = route->handler(ctx);
    if (!result || result->is_error) fail("the route failed");
    benchmark::DoNotOptimize(result);
  };
  const auto graph = served.active().read([](const auto& active) { return active->graph.graph; });
  describe::DescribeOptions options;
  options.value_len_limit = 40;
  const auto direct = [&] {
    auto described = describe::compute_description(*graph, options);
    if (!described) fail(described.error());
    benchmark::DoNotOptimize(described);
  };
  for (auto _ : state) through_route();
  std::vector<double> route_times, direct_times;
  for (int run = 0; run < kRuns; ++run) {
    route_times.push_back(bench_support::seconds_of(through_route));
    direct_times.push_back(bench_support::seconds_of(direct));
  }
  const double route_median = median(route_times);
  const double direct_median = median(direct_times);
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

// The least time of wiping `count` files, and of removing them one by one, over kWipeRounds.
std::pair<double, double> wipe_times(const fs::path& dir, int count) {
  double best_wipe = 1e9;
  double best_floor = 1e9;
  for (int round = 0; round < kWipeRounds; ++round) {
    fill(dir, count);
    best_wipe = std::min(best_wipe, bench_support::seconds_of([&] { ombrel_mcp::tools::wipe_temp_dir(dir); }));
    if (!fs::is_empty(dir)) fail("the wipe left entries");
    const std::vector<fs::path> files = fill(dir, count);
    best_floor = std::min(best_floor, bench_support::seconds_of([&] {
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
