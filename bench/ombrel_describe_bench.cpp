// The full description of a graph shaped like a 20,000-track library (88 columns, five small
// node kinds, 300,000 relationships: the Small tier) beside its floor: computing what the text
// is written from alone, the connection-type statistics, the property statistics of every core
// type, one pass over all edges naming their end types and connection type, and the join
// candidates. The best of a few alternated rounds of each, in processor time of the calling
// thread (both stay on it).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/introspection/connection_stats.hpp"
#include "ombrel/graph/introspection/describe/describe.hpp"
#include "ombrel/graph/introspection/detail/live_edges.hpp"
#include "ombrel/graph/introspection/join_candidates.hpp"
#include "ombrel/graph/introspection/property_stats.hpp"
#include "support/best_of.hpp"
#include "support/count_of.hpp"
#include "support/load_average.hpp"
#include "support/music_graph.hpp"

namespace {

using ombrel::graph::dir_graph::DirGraph;
using namespace ombrel::graph::introspection;

constexpr int kRounds = 5;

const DirGraph& music_graph() {
  static const std::shared_ptr<DirGraph> graph = bench_support::build_music_graph();
  return *graph;
}

std::string full_description(const DirGraph& graph) {
  describe::DescribeOptions options;
  options.value_len_limit = 40;
  return compute_description(graph, options).value_or("");
}

// Every live edge with its three names resolved, as the neighbour count needs them.
std::size_t named_edge_pass(const DirGraph& graph) {
  const auto query = graph.backend.begin_query();
  std::size_t named = 0;
  detail::visit_live_edges(graph.backend, [&](const detail::EdgeEnds& edge) {
    const auto source = graph.backend.node_type_of(edge.source);
    const auto target = graph.backend.node_type_of(edge.target);
    if (!source || !target) return true;
    const auto src = graph.interner.try_resolve(*source);
    const auto conn = graph.interner.try_resolve(edge.conn);
    const auto tgt = graph.interner.try_resolve(*target);
    if (src && conn && tgt) named += src->size() + conn->size() + tgt->size();
    return true;
  });
  return named;
}

// What the description is computed from.
std::size_t description_inputs(const DirGraph& graph) {
  const std::vector<ConnectionTypeStats> stats = compute_connection_type_stats(graph);
  std::size_t sum = stats.size();
  for (const std::string_view type : graph.type_indices.keys()) {
    if (graph.parent_types->contains(type)) continue;
    if (const auto rows = compute_property_stats(graph, type, false)) sum += rows->size();
  }
  sum += named_edge_pass(graph);
  sum += compute_join_candidates(graph, stats).size();
  return sum;
}

using bench_support::count_of;

void bench_full_description(benchmark::State& state) {
  const DirGraph& graph = music_graph();
  const std::string text = full_description(graph);
  if (count_of(text, "\n    <type name=") != 6 || count_of(text, "\n    <conn type=") != 6 ||
      !text.ends_with("</graph>") || description_inputs(graph) == 0) {
    state.SkipWithError("the description differs from the graph");
  }
  double described = 0;
  double inputs = 0;
  for (auto _ : state) {
    std::tie(described, inputs) = bench_support::best_measured(
        kRounds, [](auto& run) { return bench_support::thread_cpu_seconds_of(run); },
        [&] { benchmark::DoNotOptimize(full_description(graph)); },
        [&] { benchmark::DoNotOptimize(description_inputs(graph)); });
  }
  state.counters["describe_s"] = described;
  state.counters["inputs_s"] = inputs;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_describe_music_vs_inputs"] = described / inputs;
}
BENCHMARK(bench_full_description)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
