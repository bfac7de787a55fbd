// The write-enabled graph tools through their routes, each beside its floor measured in the same
// run: a cypher_query write on a served file of 20,000 Track nodes (after the first write took
// the writer lease) against execute_mut on the same graph (median of 50 alternated runs,
// FIGURE_write_cypher_vs_execute_mut), and save_graph_as of 200,000 nodes against
// save_graph_with of the same graph (FIGURE_save_graph_as_vs_save_graph_with), with the growth
// from 100,000 nodes to 200,000, which should stay near 2.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/json/value.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/load_file.hpp"
#include "ombrel/graph/io/portable_writer.hpp"
#include "ombrel/graph/io/spill_dir.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "ombrel_mcp/tools/open.hpp"
#include "ombrel_mcp/tools/register.hpp"
#include "support/best_of.hpp"
#include "support/load_average.hpp"
#include "vireo/protocol/memory_transport.hpp"
#include "vireo/protocol/peer.hpp"
#include "vireo/server/server/mcp_server.hpp"

namespace {

namespace fs = std::filesystem;
using ombrel::graph::dir_graph::DirGraph;
using ombrel_mcp::tools::GraphState;
using vireo::server::server::McpServer;

// Measures writes and saves made through a tool route against the same engine work called
// directly. WritableServer saves a generated graph, opens that file as its served state and
// registers the graph tools; its call() then goes from a tool name and JSON arguments to the
// handler. Each benchmark pairs a served graph with a separate floor graph of the same size, so
// each side changes or saves its own data. The benchmark loop's call comes before the rounds that
// yield the ratios, and the temporary directory is deleted at the end.
constexpr int kRuns = 50;
constexpr int kSaveRounds = 5;
// bpm is 60 + i % 120, so 61 matches i = 1, 121, 241 and so on: 167 of 20,000 nodes. The write
// leaves bpm alone, so each run hits the same nodes, and coalesce makes the first one store 1
// where n does not exist yet.
constexpr std::string_view kWrite = "MATCH (t:Track) WHERE t.bpm = 61 SET t.n = coalesce(t.n, 0) + 1";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

std::shared_ptr<DirGraph> tracks(int count) {
  auto graph = std::make_shared<DirGraph>();
  const std::string make = fmt::format("UNWIND range(1, {}) AS i CREATE (:Track {{bpm: 60 + i % 120}})", count);
  if (auto made = ombrel::graph::session::execute_mut(*graph, make, {}); !made) fail(made.error().message());
  return graph;
}

// A write-enabled server over the file `file`, saved with `count` Track nodes first.
struct WritableServer {
  GraphState state = GraphState::create(std::nullopt);
  std::shared_ptr<McpServer> server;
  // Must stay above peer: members are initialised in declaration order, and peer's initialiser
  // dereferences the first end.
  std::pair<std::unique_ptr<vireo::protocol::MemoryTransport>, std::unique_ptr<vireo::protocol::MemoryTransport>> ends =
      vireo::protocol::MemoryTransport::pair();
  vireo::protocol::Peer peer{*ends.first};

  // The order counts: the file must hold the nodes before it is opened, and the state serves it
  // before the tools are registered over that state. Writing is enabled both on the state and in
  // the registration options.
  WritableServer(const fs::path& file, int count) {
    auto graph = tracks(count);
    if (auto saved = ombrel::graph::io::save_graph_with(graph, file); !saved) fail(saved.error().message);
    state.set_read_only(false);
    if (auto opened = ombrel_mcp::tools::open_or_create(state, file, std::nullopt); !opened) fail(opened.error());
    server = *McpServer::create(vireo::server::server::ServerOptions::from_manifest(nullptr, "bench"));
    const auto csv = std::make_shared<const ombrel_mcp::csv_http::CsvHttpState>(ombrel_mcp::csv_http::NotConfigured{});
    ombrel_mcp::tools::register_graph_tools(*server, state, {.save_graph = true, .writable = true}, {}, csv);
  }
  // Calls `tool` with `arguments` through its route; any failure ends the run.
  void call(std::string_view tool, const common::json::Value& arguments) {
    vireo::protocol::RequestContext request{.peer = peer, .meta = {}, .protocol_version = {}, .rules = {},
                                            .extensions = {}, .cancellation = {}};
    const std::optional<common::json::Value> given = arguments;
    const std::string name(tool);  // the context borrows the name
    const vireo::server::server::ToolCallContext ctx{*server, name, given, request};
    // The tool must be registered, as the lookup result is used at once. Lookup and context
    // building are part of each timed call.
    auto result = server->tools().find(tool)->handler(ctx);
    if (!result || result->is_error) fail(fmt::format("{} failed", tool));
    benchmark::DoNotOptimize(result);
  }
};

common::json::Value text_argument(std::string_view name, std::string_view value) {
  return common::json::Value::object({{std::string(name), common::json::Value::string(std::string(value))}});
}

// Takes its vector by value so that sorting leaves the caller's in run order. It needs at least
// one time; for 50 it returns index 25, the upper of the two middle values.
double median(std::vector<double> times) {
  std::ranges::sort(times);
  return times[times.size() / 2];
}

void bench_write_cypher_route(benchmark::State& state) {
  const fs::path dir = ombrel::graph::io::create_spill_dir("ombrel_mcp_write_bench_").value();
  WritableServer served(dir / "tracks.omb", 20'000);
  const common::json::Value arguments = text_argument("query", kWrite);
  served.call("cypher_query", arguments);  // takes the writer lease and the pre-write copy
  // A second graph with the same starting contents, since writing to the served one would mix the
  // two sides' updates.
  auto floor_graph = tracks(20'000);
  const auto direct = [&] {
    auto outcome = ombrel::graph::session::execute_mut(*floor_graph, kWrite, {});
    if (!outcome) fail(outcome.error().message());
    benchmark::DoNotOptimize(outcome);
  };
  for (auto _ : state) served.call("cypher_query", arguments);
  std::vector<double> route_times, direct_times;
  // Alternating the two sides run by run spreads drift in machine load over both medians.
  for (int run = 0; run < kRuns; ++run) {
    route_times.push_back(bench_support::seconds_of([&] { served.call("cypher_query", arguments); }));
    direct_times.push_back(bench_support::seconds_of(direct));
  }
  state.counters["route_ms"] = median(route_times) * 1e3;
  state.counters["execute_mut_ms"] = median(direct_times) * 1e3;
  state.counters["FIGURE_write_cypher_vs_execute_mut"] = median(route_times) / median(direct_times);
  state.counters["load_average"] = bench_support::load_average();
  // With an error_code, a failed removal is ignored rather than thrown, so it can't end the run
  // after the figures are in.
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

void bench_save_graph_as_growth(benchmark::State& state) {
  const fs::path dir = ombrel::graph::io::create_spill_dir("ombrel_mcp_save_as_bench_").value();
  WritableServer whole(dir / "whole.omb", 200'000);
  WritableServer half(dir / "half.omb", 100'000);
  const common::json::Value whole_target = text_argument("path", (dir / "whole-copy.omb").string());
  const common::json::Value half_target = text_argument("path", (dir / "half-copy.omb").string());
  // Needs whole's constructor to have run, because that writes the file read here.
  auto floor_graph = ombrel::graph::io::load_file(dir / "whole.omb").value();  // as the server holds it
  const auto floor = [&] {
    if (auto saved = ombrel::graph::io::save_graph_with(floor_graph, dir / "floor.omb"); !saved) {
      fail(saved.error().message);
    }
  };
  for (auto _ : state) whole.call("save_graph_as", whole_target);
  // The save of 200,000 nodes is timed again for the growth figure below, so each ratio divides
  // times taken in the same best_seconds call.
  const auto [route_seconds, floor_seconds] =
      bench_support::best_seconds(kSaveRounds, [&] { whole.call("save_graph_as", whole_target); }, floor);
  const auto [twice, once] = bench_support::best_seconds(
      kSaveRounds, [&] { whole.call("save_graph_as", whole_target); }, [&] { half.call("save_graph_as", half_target); });
  state.counters["save_graph_as_ms"] = route_seconds * 1e3;
  state.counters["save_graph_with_ms"] = floor_seconds * 1e3;
  state.counters["FIGURE_save_graph_as_vs_save_graph_with"] = route_seconds / floor_seconds;
  state.counters["growth_twice_the_nodes"] = twice / once;
  state.counters["load_average"] = bench_support::load_average();
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace

// The timed rounds sit outside the state loop, so without a fixed iteration count each rerun by
// the library would repeat them in full.
BENCHMARK(bench_write_cypher_route)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(bench_save_graph_as_growth)->Unit(benchmark::kMillisecond)->Iterations(1);
