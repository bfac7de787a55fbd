// CALL db.property_stats over one columnar node type of 1,000,000 analysed tracks whose genre
// holds 1,000 distinct Strings, through the read session, beside its floor: a hand-written loop
// over the same nodes' views that puts the same debug texts into a hash set. The best thread
// processor time of a few alternated rounds of each.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <unordered_set>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "support/best_of.hpp"
#include "support/columnar_tracks.hpp"
#include "support/load_average.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::graph::dir_graph::DirGraph;

const std::uint32_t kNodes = bench_support::scaled<std::uint32_t>(1'000'000, 10'000);
constexpr std::uint32_t kGenres = 1'000;
constexpr int kRounds = 5;
constexpr const char* kStatsQuery =
    "CALL db.property_stats({node_type: 'Track', property: 'genre'}) YIELD distinct_count RETURN distinct_count";

std::unique_ptr<DirGraph> make_tracks() {
  auto graph = bench_support::columnar_tracks(kNodes, 29, kGenres);
  for (std::uint32_t node = 0; node < kNodes; ++node) graph->type_indices.push_to_type("Track", node);
  return graph;
}

std::int64_t distinct_by_call(const DirGraph& graph) {
  const auto outcome = ombrel::graph::session::execute_read(graph, kStatsQuery, {});
  if (!outcome || outcome->result.rows.size() != 1) return -1;
  return outcome->result.rows[0][0].as_int64();
}

std::int64_t distinct_by_loop(const DirGraph& graph) {
  std::unordered_set<std::string> texts;
  // The loop walks the view through pointers into it, so it must outlive the loop.
  const auto nodes = graph.type_indices.get("Track");
  for (const std::uint32_t node : *nodes) {
    const auto view = graph.backend.node_view(node);
    if (!view) continue;
    const auto field = view->get_field_ref("genre");
    if (field && !(*field)->is_null()) texts.insert(ombrel::datatypes::debug_string(**field));
  }
  return static_cast<std::int64_t>(texts.size());
}

void bench_property_stats_scan(benchmark::State& state) {
  const auto graph = make_tracks();
  const std::int64_t expected = distinct_by_loop(*graph);
  if (expected != kGenres || distinct_by_call(*graph) != expected) state.SkipWithError("the two counts disagree");
  for (auto _ : state) benchmark::DoNotOptimize(distinct_by_call(*graph));
  const auto [scan, floor] = bench_support::best_thread_cpu_seconds(
      kRounds, [&] { benchmark::DoNotOptimize(distinct_by_call(*graph)); },
      [&] { benchmark::DoNotOptimize(distinct_by_loop(*graph)); });
  state.counters["FIGURE_property_stats_scan_vs_loop"] = scan / floor;
  state.counters["scan_ns_per_node"] = scan * 1e9 / kNodes;
  state.counters["floor_ns_per_node"] = floor * 1e9 / kNodes;
  state.counters["load_average"] = bench_support::load_average();
}

}  // namespace

BENCHMARK(bench_property_stats_scan)->Unit(benchmark::kMillisecond)->Iterations(2);
