// A type search on a graph shaped like a music library tagged from many vocabularies: 20,000
// tracks with 88 columns, the five small node kinds and 5,994 vocabulary types (6,000 core
// types), 1,000,000 relationships, in memory storage. Through compute_description on a graph
// without connectivity cache, so that the warm-up counts the connectivity first, beside its
// floor: compute_type_connectivity of the same graph alone. The best of a few alternated rounds
// of each, in processor time of the calling thread (both stay on it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>

#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/introspection/connectivity.hpp"
#include "ombrel/graph/introspection/describe/describe.hpp"
#include "support/best_of.hpp"
#include "support/count_of.hpp"
#include "support/load_average.hpp"
#include "support/music_graph.hpp"

namespace {

using ombrel::graph::dir_graph::DirGraph;
using namespace ombrel::graph::introspection;

constexpr int kRounds = 5;
constexpr bench_support::MusicShape kManyTypes{20'000, 1'000'000, 1.0, 5'994, 4};

const DirGraph& vocabulary_graph() {
  static const std::shared_ptr<DirGraph> graph = bench_support::build_music_graph(kManyTypes);
  return *graph;
}

std::string cold_type_search(const DirGraph& graph) {
  describe::DescribeOptions options;
  options.type_search = "vocab01";
  return compute_description(graph, options).value_or("");
}

using bench_support::count_of;

void bench_type_search_cold(benchmark::State& state) {
  const DirGraph& graph = vocabulary_graph();
  const std::string text = cold_type_search(graph);
  if (!text.starts_with("<type_search pattern=\"vocab01\" matches=\"100\" shown=\"20\"") ||
      count_of(text, "\n  <match ") != 20 || !ombrel::graph::dir_graph::has_type_connectivity_cache(graph)) {
    state.SkipWithError("the type search differs from the graph");
  }
  double search = 1e9;
  double connectivity = 1e9;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      ombrel::graph::dir_graph::invalidate_edge_type_counts_cache(graph);
      search = std::min(search, bench_support::thread_cpu_seconds_of(
                                    [&] { benchmark::DoNotOptimize(cold_type_search(graph)); }));
      connectivity = std::min(connectivity, bench_support::thread_cpu_seconds_of(
                                                [&] { benchmark::DoNotOptimize(compute_type_connectivity(graph)); }));
    }
  }
  state.counters["search_s"] = search;
  state.counters["connectivity_s"] = connectivity;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_type_search_cold_vs_connectivity"] = search / connectivity;
}
BENCHMARK(bench_type_search_cold)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
