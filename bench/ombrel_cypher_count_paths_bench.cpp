// The memory a count of millions of paths takes: MATCH p = (a)-[*1..6]-(b) RETURN count(p) on a
// generated graph of 2,000 nodes and 6,000 relationships (1,000 pairs of nodes, each joined
// by six relationships: 3,912,000 paths of one to six relationships). The figure is the growth
// of the peak resident memory of a child process over what it held before the query; a count
// that kept a row per path would grow by gigabytes.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "support/child_peak.hpp"
#include "support/load_average.hpp"

namespace {

using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
namespace session = ombrel::graph::session;

constexpr std::int64_t kPairs = 1'000;
constexpr std::int64_t kExpectedPaths = 3'912'000;
constexpr const char* kCount = "MATCH p = (a)-[*1..6]-(b) RETURN count(p) AS paths";

DirGraph paired_graph() {
  DirGraph graph;
  (void)session::execute_mut(graph,
                             "UNWIND range(0, 999) AS i CREATE (a:P {k: 2 * i}), (b:P {k: 2 * i + 1}) "
                             "WITH a, b UNWIND range(1, 6) AS j CREATE (a)-[:R]->(b)",
                             session::ExecuteOptions{});
  return graph;
}

// Whether the count is the number of paths the graph holds.
bool counts_every_path(DirGraph& graph) {
  const auto counted = session::execute_read(graph, kCount, session::ExecuteOptions{});
  return counted && counted->result.rows.at(0).at(0) == Value::int64(kExpectedPaths);
}

void bench_count_paths_memory(benchmark::State& state) {
  double growth = -1.0;
  for (auto _ : state) {
    DirGraph graph = paired_graph();
    if (graph.backend.node_count() != 2 * kPairs || graph.backend.edge_count() != 6 * kPairs) {
      state.SkipWithError("the generated graph is not 2,000 nodes and 6,000 relationships");
      return;
    }
    growth = cadentia::bench::child_peak_growth_mb([&] { return counts_every_path(graph); });
    if (growth < 0) {
      state.SkipWithError("the count was wrong or the child could not report its peak");
      return;
    }
  }
  state.counters["FIGURE_count_paths_streamed_peak_mb"] = growth;
  state.counters["load_average"] = bench_support::load_average();
}

}  // namespace

BENCHMARK(bench_count_paths_memory)->Unit(benchmark::kMillisecond)->Iterations(1);
