// One cypher_query call through its route (decoding, freshness check, read lock, rendering,
// identity footer) on a served file of 20,000 Track nodes, beside its floor: execute_read and
// rendering called directly on the same graph. The median of 50 alternated runs of each, in the
// same run (FIGURE_cypher_query_vs_execute_read, at most 1.3).
// limit cypher_query_vs_execute_read <= 1.3
#include <benchmark/benchmark.h>

#include <filesystem>

#include "common/json/value.hpp"
#include "ombrel/graph/io/spill_dir.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "ombrel_mcp/tools/cypher_exec.hpp"
#include "support/graph_tool_route.hpp"
#include "support/load_average.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kRuns = 50;
constexpr std::string_view kQuery = "MATCH (t:Track) WHERE t.bpm > 120 RETURN count(t) AS n";

void bench_cypher_query_route(benchmark::State& state) {
  const fs::path dir = ombrel::graph::io::create_spill_dir("ombrel_mcp_query_bench_").value();
  // 20,000 Track nodes with a bpm from 60 to 179.
  const auto served =
      bench_support::served_graph_file(dir, "UNWIND range(1, 20000) AS i CREATE (:Track {bpm: 60 + i % 120})");
  const auto query = common::json::Value::string(std::string(kQuery));
  bench_support::GraphToolRoute route(served, "cypher_query", common::json::Value::object({{"query", query}}));
  const auto through_route = [&] { benchmark::DoNotOptimize(route.call()); };
  const auto graph = served.active().read([](const auto& active) { return active->graph.graph; });
  const auto direct = [&] {
    auto outcome = ombrel::graph::session::execute_read(*graph, kQuery, {});
    if (!outcome) bench_support::route_bench_failed(outcome.error().message());
    benchmark::DoNotOptimize(ombrel_mcp::tools::render_cypher_output(*outcome, false, route.csv()));
  };
  for (auto _ : state) through_route();
  const auto [route_median, direct_median] = bench_support::alternated_medians(kRuns, through_route, direct);
  state.counters["route_ms"] = route_median * 1e3;
  state.counters["execute_read_ms"] = direct_median * 1e3;
  state.counters["FIGURE_cypher_query_vs_execute_read"] = route_median / direct_median;
  state.counters["load_average"] = bench_support::load_average();
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace

BENCHMARK(bench_cypher_query_route)->Unit(benchmark::kMillisecond)->Iterations(1);
