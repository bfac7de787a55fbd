// One run_recipe_query call returning 200 rows through its route (strict decoding, the two
// validation passes, parameter conversion, freshness check, read lock, cell conversion and the
// success record with its compact text) on a graph of 250 Track nodes, beside its floor:
// execute_cypher_inner of the same query with every cell converted to JSON. The median of 200
// alternated runs of each, in the same run (FIGURE_recipe_run_vs_execute, at most 1.3).
// limit recipe_run_vs_execute <= 1.3
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "common/json/value.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "ombrel/param/json_conversion.hpp"
#include "ombrel_mcp/recipe_queries/config.hpp"
#include "ombrel_mcp/recipe_queries/routes.hpp"
#include "ombrel_mcp/tools/cypher_exec.hpp"
#include "ombrel_mcp/tools/runners.hpp"
#include "ombrel_mcp/tools/state.hpp"
#include "support/load_average.hpp"
#include "support/median_of.hpp"
#include "vireo/protocol/memory_transport.hpp"
#include "vireo/protocol/peer.hpp"
#include "vireo/server/server/mcp_server.hpp"

namespace {

using common::json::Value;
using ombrel_mcp::tools::GraphState;

// Runs one query by two paths over the same graph and divides their medians. A read-only state
// holds the graph: the server's route reaches it through that state, while the direct path uses
// the graph handle taken out of the active slot beforehand. Server, recipe, peer and arguments are
// set up once, so a timed route run covers building the request context and the handler's work. A
// failure on either path aborts the process.
constexpr int kRuns = 200;
constexpr std::string_view kCypher =
    "MATCH (t:Track) RETURN t.n AS n, t.title AS title, t.bpm AS bpm ORDER BY n LIMIT $limit";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

GraphState served_tracks() {
  auto graph = std::make_shared<ombrel::graph::dir_graph::DirGraph>();
  // For i = 130 this gives title 'Track 130' and bpm 60.5 + 10 = 70.5, since % binds before +. The
  // 250 nodes exceed the limit of 200 used below, so LIMIT really cuts the result.
  const auto made = ombrel::graph::session::execute_mut(
      *graph, "UNWIND range(1, 250) AS i CREATE (:Track {n: i, title: 'Track ' + toString(i), bpm: 60.5 + i % 120})",
      {});
  if (!made) fail(made.error().message());
  GraphState state = GraphState::create(std::nullopt);
  state.set_read_only(true);
  // The graph is put straight into the slot, without opening a file. The optional has to be
  // engaged by emplace before its field can be assigned.
  state.active().update([&](std::optional<ombrel_mcp::tools::ActiveGraph>& slot) {
    slot.emplace();
    slot->graph.graph = graph;
  });
  return state;
}

std::shared_ptr<const ombrel_mcp::recipe_queries::RecipeCatalog> one_recipe() {
  // kCypher is pasted unescaped into a JSON string, so it must stay free of double quotes,
  // backslashes and line breaks, or the parse yields nothing to dereference.
  const Value section = Value::object(
      {{"tracks",
        Value::object(
            {{"description", Value::string("Track queries.")},
             {"queries",
              Value::object({{"first",
                              *Value::parse(std::string(R"({"description": "The first tracks.", "cypher": ")") +
                                            std::string(kCypher) +
                                            R"(", "parameters": {"type": "object", "additionalProperties": false,
                                               "required": ["limit"],
                                               "properties": {"limit": {"type": "integer", "minimum": 0}}}})")}})}})}})
                            .sorted();
  auto catalog = ombrel_mcp::recipe_queries::RecipeCatalog::from_manifest_value(&section);
  if (!catalog) fail(catalog.error().render());
  return std::make_shared<const ombrel_mcp::recipe_queries::RecipeCatalog>(std::move(*catalog));
}

void bench_recipe_run_route(benchmark::State& state) {
  const GraphState served = served_tracks();
  auto server = *vireo::server::server::McpServer::create(
      vireo::server::server::ServerOptions::from_manifest(nullptr, "bench"));
  if (auto added = ombrel_mcp::recipe_queries::register_recipe_query_routes(*server, served, one_recipe()); !added) {
    fail(added.error());
  }
  // Declared before the peer that is built on one of its ends, so it is destroyed after the peer.
  auto ends = vireo::protocol::MemoryTransport::pair();
  vireo::protocol::Peer peer(*ends.first);
  const std::optional<Value> arguments =
      *Value::parse(R"({"recipe": "tracks", "query": "first", "variables": {"limit": 200}})");
  // Looked up once here, which keeps the name lookup out of the timed runs.
  const auto* route = server->tools().find("run_recipe_query");
  const auto through_route = [&] {
    vireo::protocol::RequestContext request{.peer = peer, .meta = {}, .protocol_version = {}, .rules = {},
                                            .extensions = {}, .cancellation = {}};
    const vireo::server::server::ToolCallContext ctx{*server, "run_recipe_query", arguments, request};
    auto result = route->handler(ctx);
    // A call can fail with no result at all or with a result marked as an error; is_error is
    // readable once a result is known to exist, hence the order.
    if (!result || result->is_error) fail("the route failed");
    benchmark::DoNotOptimize(result);
  };
  // The lambda returns by value, so direct runs use this copy of the handle and don't go back to
  // the slot.
  const auto graph = served.active().read([](const auto& active) { return active->graph; });
  const ombrel::param::QueryValueMap params{{"limit", ombrel::datatypes::Value::int64(200)}};
  const ombrel_mcp::tools::CypherRunOptions options = ombrel_mcp::tools::run_options(served, std::nullopt);
  const auto direct = [&] {
    auto outcome = ombrel_mcp::tools::execute_cypher_inner(graph, kCypher, params, options);
    // A limit of 200 over 250 nodes must give 200 rows; another count would make the ratio compare
    // unequal work.
    if (!outcome || outcome->result.rows.size() != 200) fail("the direct run failed");
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& row : outcome->result.rows) {
      nlohmann::json& cells = rows.emplace_back(nlohmann::json::array());
      for (const auto& cell : row) cells.push_back(ombrel::param::ombrel_value_to_json(cell));
    }
    benchmark::DoNotOptimize(rows);
  };
  for (auto _ : state) through_route();
  const auto [route_median, direct_median] = bench_support::alternated_medians(kRuns, through_route, direct);
  state.counters["route_ms"] = route_median * 1e3;
  state.counters["execute_ms"] = direct_median * 1e3;
  state.counters["FIGURE_recipe_run_vs_execute"] = route_median / direct_median;
  state.counters["load_average"] = bench_support::load_average();
}

}  // namespace

// One fixed iteration keeps the library from calling the function again with larger counts, which
// would repeat the setup and all 400 alternated runs.
BENCHMARK(bench_recipe_run_route)->Unit(benchmark::kMillisecond)->Iterations(1);
