// One cypher_query call through its route (decoding, freshness check, read lock, rendering,
// identity footer) on a served file of 20,000 Track nodes, beside its floor: execute_read and
// rendering called directly on the same graph. The median of 50 alternated runs of each, in the
// same run (FIGURE_cypher_query_vs_execute_read, at most 1.3).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "common/json/value.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/portable_writer.hpp"
#include "ombrel/graph/io/spill_dir.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "ombrel_mcp/tools/cypher_exec.hpp"
#include "ombrel_mcp/tools/open.hpp"
#include "ombrel_mcp/tools/register.hpp"
#include "support/best_of.hpp"
#include "support/load_average.hpp"
#include "vireo/protocol/memory_transport.hpp"
#include "vireo/protocol/peer.hpp"
#include "vireo/server/server/mcp_server.hpp"

namespace {

namespace fs = std::filesystem;
using ombrel_mcp::tools::GraphState;

constexpr int kRuns = 50;
constexpr std::string_view kQuery = "MATCH (t:Track) WHERE t.bpm > 120 RETURN count(t) AS n";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

// A served file of 20,000 Track nodes with a bpm from 60 to 179.
GraphState served_tracks(const fs::path& dir) {
  auto graph = std::make_shared<ombrel::graph::dir_graph::DirGraph>();
  if (auto made = ombrel::graph::session::execute_mut(*graph, "UNWIND range(1, 20000) AS i CREATE (:Track {bpm: 60 + i % 120})", {}); !made) {
    fail(made.error().message());
  }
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

void bench_cypher_query_route(benchmark::State& state) {
  const fs::path dir = ombrel::graph::io::create_spill_dir("ombrel_mcp_query_bench_").value();
  const GraphState served = served_tracks(dir);
  const auto csv = std::make_shared<const ombrel_mcp::csv_http::CsvHttpState>(ombrel_mcp::csv_http::NotConfigured{});
  auto server = *vireo::server::server::McpServer::create(vireo::server::server::ServerOptions::from_manifest(nullptr, "bench"));
  ombrel_mcp::tools::register_graph_tools(*server, served, {}, {}, csv);
  auto ends = vireo::protocol::MemoryTransport::pair();
  vireo::protocol::Peer peer(*ends.first);
  const std::optional<common::json::Value> arguments =
      common::json::Value::object({{"query", common::json::Value::string(std::string(kQuery))}});
  const auto* route = server->tools().find("cypher_query");
  const auto through_route = [&] {
    vireo::protocol::RequestContext request{.peer = peer, .meta = {}, .protocol_version = {}, .rules = {},
                                            .extensions = {}, .cancellation = {}};
    const vireo::server::server::ToolCallContext ctx{*server, "cypher_query", arguments, request};
    auto result = route->handler(ctx);
    if (!result || result->is_error) fail("the route failed");
    benchmark::DoNotOptimize(result);
  };
  const auto graph = served.active().read([](const auto& active) { return active->graph.graph; });
  const auto direct = [&] {
    auto outcome = ombrel::graph::session::execute_read(*graph, kQuery, {});
    if (!outcome) fail(outcome.error().message());
    benchmark::DoNotOptimize(ombrel_mcp::tools::render_cypher_output(*outcome, false, *csv));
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
  state.counters["execute_read_ms"] = direct_median * 1e3;
  state.counters["FIGURE_cypher_query_vs_execute_read"] = route_median / direct_median;
  state.counters["load_average"] = bench_support::load_average();
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace

BENCHMARK(bench_cypher_query_route)->Unit(benchmark::kMillisecond)->Iterations(1);
