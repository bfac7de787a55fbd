// The music_curate_playlist route without storage on the 20,000-track library the build makes
// from generated records, against its floor: curate_playlist of the same brief and policy, the
// value form of its result and one compact write of it (FIGURE_mcp_curate_vs_engine, goal at
// most 1.15). Both stay on the calling thread, so processor time of that thread is compared.
// limit mcp_curate_vs_engine <= 1.15
#include <benchmark/benchmark.h>

#include <optional>
#include <tuple>
#include <utility>

#include "cadentia/curation/select/curate_playlist.hpp"
#include "cadentia/curation/types/json_value_form.hpp"
#include "cadentia/mcp_server/registration.hpp"
#include "common/json/value.hpp"
#include "common/json/writer.hpp"
#include "ombrel_mcp/extensions/domain_tools.hpp"
#include "ombrel_mcp/tools/state.hpp"
#include "support/best_of.hpp"
#include "support/graph_tool_route.hpp"
#include "support/load_average.hpp"
#include "support/music_records.hpp"
#include "support/scale.hpp"

namespace {

using common::json::Value;

const std::size_t kRecords = bench_support::scaled<std::size_t>(20000, 200);
constexpr std::size_t kStyles = 400;
constexpr int kRounds = 5;

// A read-only graph state serving `graph` from memory.
ombrel_mcp::tools::GraphState serving(std::shared_ptr<ombrel::graph::dir_graph::DirGraph> graph) {
  auto state = ombrel_mcp::tools::GraphState::create(std::nullopt);
  state.set_read_only(true);
  state.active().update([&](std::optional<ombrel_mcp::tools::ActiveGraph>& active) {
    active.emplace();
    active->graph.graph = std::move(graph);
    active->load_generation = 1;
  });
  return state;
}

void bench_mcp_curate_vs_engine(benchmark::State& state) {
  const auto graph = bench_support::built_records_graph(kRecords, kStyles);
  const auto served = serving(graph);
  bench_support::GraphToolRoute route(served, "music_curate_playlist", Value::object({{"brief", Value::object()}}));
  ombrel_mcp::extensions::DomainToolRegistry registry{route.server(), served};
  if (!cadentia::mcp_server::register_music_tools(registry)) return state.SkipWithError("the tools did not register");
  const auto first = route.call();
  const Value* text = first.content.at(0).find("text");
  if (!text || !text->as_string() || !text->as_string()->starts_with(R"({"ok":true,)")) {
    return state.SkipWithError("the route does not curate");
  }
  const cadentia::curation::types::PlaylistBrief brief;
  const auto policy =
      cadentia::curation::types::PlaylistPolicy::for_preset(cadentia::curation::types::PlaylistPreset::kGeneral);
  const auto engine = [&] {
    const auto curated = cadentia::curation::select::curate_playlist(*graph, brief, policy);
    if (!curated) bench_support::route_bench_failed(curated.error().message());
    benchmark::DoNotOptimize(
        cadentia::curation::types::to_json_value(*curated).to_text(common::json::Layout::kCompact));
  };
  double tool = 0.0;
  double floor = 0.0;
  for (auto _ : state) {
    std::tie(tool, floor) = bench_support::best_thread_cpu_seconds(
        kRounds, [&] { benchmark::DoNotOptimize(route.call()); }, engine);
  }
  state.counters["route_s"] = tool;
  state.counters["curate_and_write_s"] = floor;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_mcp_curate_vs_engine"] = tool / floor;
}
BENCHMARK(bench_mcp_curate_vs_engine)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
