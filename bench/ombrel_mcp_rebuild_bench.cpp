// A lazy workspace rebuild as a graph tool call meets it (a file event tagged, then
// ensure_graph_fresh: gate, consumed paths, the host's build, the binding, the install under the
// slot's write lock) with a host that hands back a graph it built beforehand, so only the
// server's own work is timed. The install moves a pointer whatever the graph's size: a served
// graph of 40,000 nodes against one of 20,000, the median of 200 alternated rounds of each
// (FIGURE_lazy_install_growth, about 1).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "ombrel_mcp/tools/freshness.hpp"
#include "ombrel_mcp/tools/rebuild.hpp"
#include "support/graph_tool_route.hpp"
#include "support/load_average.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ombrel_mcp::tools;

constexpr int kRounds = 200;

std::shared_ptr<ombrel::graph::dir_graph::DirGraph> graph_of(int nodes) {
  auto graph = std::make_shared<ombrel::graph::dir_graph::DirGraph>();
  const std::string cypher = "UNWIND range(1, " + std::to_string(nodes) + ") AS i CREATE (:File {n: i})";
  if (auto made = ombrel::graph::session::execute_mut(*graph, cypher, {}); !made) {
    bench_support::route_bench_failed(made.error().message());
  }
  return graph;
}

// A watch-mode state serving `graph` for /work/repo, whose host always hands `graph` back.
GraphState watched_state(std::shared_ptr<ombrel::graph::dir_graph::DirGraph> graph) {
  WorkspaceGraphHooks hooks{[graph](const WorkspaceBuildRequest&) -> std::expected<WorkspaceBuildResult, std::string> {
                              return WorkspaceBuildResult{graph, std::nullopt};
                            },
                            [](const fs::path&, WorkspaceKind) { return true; }};
  auto state = GraphState::create(WorkspaceKind::kWatch).with_workspace_graph(std::move(hooks));
  auto prepared = prepare_workspace_graph(state, "/work/repo", std::nullopt, std::nullopt);
  if (!prepared) bench_support::route_bench_failed(prepared.error());
  (void)commit_workspace_graph(state, std::move(*prepared));
  return state;
}

// One file event and the tool call that rebuilds for it; aborts unless a new graph went in.
void lazy_round(const GraphState& state) {
  const auto before = workspace_target_receipt(state);
  bind_workspace_graph_changes(state, *before, {"/work/repo/src/a.txt"});
  ensure_graph_fresh(state);
  if (workspace_target_receipt(state)->load_generation != before->load_generation + 1) {
    bench_support::route_bench_failed("the lazy rebuild installed nothing");
  }
}

void bench_lazy_rebuild_install(benchmark::State& state) {
  const GraphState small = watched_state(graph_of(20000));
  const GraphState large = watched_state(graph_of(40000));
  for (auto _ : state) lazy_round(small);
  const auto [large_median, small_median] =
      bench_support::alternated_medians(kRounds, [&] { lazy_round(large); }, [&] { lazy_round(small); });
  state.counters["round_us_20k"] = small_median * 1e6;
  state.counters["round_us_40k"] = large_median * 1e6;
  state.counters["FIGURE_lazy_install_growth"] = large_median / small_median;
  state.counters["load_average"] = bench_support::load_average();
}
BENCHMARK(bench_lazy_rebuild_install)->Unit(benchmark::kMicrosecond);

}  // namespace
