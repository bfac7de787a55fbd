// The type detail of the Track type of a graph shaped like a 20,000-track library (88 columns,
// five small node kinds, 300,000 relationships) beside its floor: computing what the element is
// written from alone, the type's property statistics, its bounded neighbour schema and the
// views of its two sample nodes. The best of a few alternated rounds of each, in processor
// time of the calling thread (both stay on it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/introspection/capabilities.hpp"
#include "ombrel/graph/introspection/describe/type_detail.hpp"
#include "ombrel/graph/introspection/neighbors.hpp"
#include "ombrel/graph/introspection/property_stats.hpp"
#include "support/best_of.hpp"
#include "support/count_of.hpp"
#include "support/load_average.hpp"
#include "support/music_graph.hpp"

namespace {

using ombrel::graph::dir_graph::DirGraph;
using namespace ombrel::graph::introspection;

constexpr int kRounds = 5;
constexpr const char* kType = "Track";
constexpr std::size_t kValueLimit = 40;

const DirGraph& music_graph() {
  static const std::shared_ptr<DirGraph> graph = bench_support::build_music_graph();
  return *graph;
}

std::string type_detail(const DirGraph& graph) {
  std::string out;
  describe::write_type_detail(out, graph, kType, capabilities::TypeCapabilities{}, "  ", nullptr, kValueLimit);
  return out;
}

// What the element is computed from: the statistics, the connections and two node views.
std::size_t detail_inputs(const DirGraph& graph) {
  std::size_t sum = 0;
  if (const auto stats = compute_property_stats(graph, kType, false)) sum += stats->size();
  if (const auto schema = compute_neighbors_schema_bounded(graph, kType)) sum += schema->outgoing.size();
  const auto query = graph.backend.begin_query();
  const auto nodes = graph.type_indices.get(kType);
  int viewed = 0;
  for (auto node = nodes->begin(); node != nodes->end() && viewed < 2; ++node, ++viewed) {
    if (const auto view = graph.backend.node_view(*node)) sum += view->property_pairs().size();
  }
  return sum;
}

using bench_support::count_of;

void bench_type_detail(benchmark::State& state) {
  const DirGraph& graph = music_graph();
  const std::string text = type_detail(graph);
  if (count_of(text, "<prop ") != bench_support::kTrackColumns || count_of(text, "<out ") == 0 ||
      count_of(text, "<node ") != 2 || detail_inputs(graph) == 0) {
    state.SkipWithError("the type detail differs from the graph");
  }
  double detail = 0;
  double inputs = 0;
  for (auto _ : state) {
    std::tie(detail, inputs) = bench_support::best_measured(
        kRounds, [](auto& run) { return bench_support::thread_cpu_seconds_of(run); },
        [&] { benchmark::DoNotOptimize(type_detail(graph)); }, [&] { benchmark::DoNotOptimize(detail_inputs(graph)); });
  }
  state.counters["detail_s"] = detail;
  state.counters["inputs_s"] = inputs;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_type_detail_vs_inputs"] = detail / inputs;
}
BENCHMARK(bench_type_detail)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
