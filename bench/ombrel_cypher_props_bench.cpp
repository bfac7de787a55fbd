// Reading one stored Float64 property by name through resolve_node_property, beside its floor:
// the same nodes read through node_view and NodeView::get_value with the key hashed once
// outside the loop. A million columnar Track nodes of one type in memory storage, no aliases,
// with the handful of columns an analysed track carries.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/values/property_resolution.hpp"
#include "ombrel/graph/storage/node_view.hpp"
#include "support/best_of.hpp"
#include "support/columnar_tracks.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
using ombrel::graph::dir_graph::NodeData;
using ombrel::graph::languages::cypher::executor::resolve_node_property;
using ombrel::graph::storage::ColumnStore;
using ombrel::graph::storage::InternedKey;
using ombrel::graph::storage::KeyValue;
using ombrel::graph::storage::PropertyStorage;

// This count both sizes the graph and bounds the two read loops, so node numbers 0 to kNodes - 1
// are the ones read.
const std::uint32_t kNodes = bench_support::scaled<std::uint32_t>(1'000'000, 10'000);
constexpr int kRounds = 5;

std::unique_ptr<DirGraph> make_tracks() { return bench_support::columnar_tracks(kNodes, 48); }

// Hands the name over as text for each node, so whatever resolve_node_property does to turn a name
// into a value is paid once per node. The view is dereferenced unchecked, which holds because i
// stays below the count given to make_tracks.
double sum_by_name(const DirGraph& graph, std::string_view name) {
  double sum = 0;
  for (std::uint32_t i = 0; i < kNodes; ++i) {
    const auto view = graph.backend.node_view(i);
    const Value value = resolve_node_property(*view, name, graph);
    if (value.is(ombrel::datatypes::Kind::Float64)) sum += value.as_float64();
  }
  return sum;
}

// Adds the values in the same node order as sum_by_name. Floating-point addition depends on order,
// so keeping the two loops alike is what lets their sums be compared for exact equality.
double sum_by_key(const DirGraph& graph, InternedKey key) {
  double sum = 0;
  for (std::uint32_t i = 0; i < kNodes; ++i) {
    const auto view = graph.backend.node_view(i);
    const auto value = view->get_value(key);
    if (value.has_value() && value->is(ombrel::datatypes::Kind::Float64)) sum += value->as_float64();
  }
  return sum;
}

void bench_node_property_read(benchmark::State& state) {
  const auto graph = make_tracks();
  const std::string name = "energy";
  const InternedKey key = InternedKey::from_name(name);
  const double expected = sum_by_key(*graph, key);
  // A sum of 0 is rejected too: if neither read found the property, both would return 0 and agree
  // without having read anything.
  if (sum_by_name(*graph, name) != expected || expected == 0) state.SkipWithError("the two reads disagree");
  for (auto _ : state) benchmark::DoNotOptimize(sum_by_name(*graph, name));
  const auto [read, floor] = bench_support::best_seconds(
      kRounds, [&] { benchmark::DoNotOptimize(sum_by_name(*graph, name)); },
      [&] { benchmark::DoNotOptimize(sum_by_key(*graph, key)); });
  // A ratio of 1 would mean that resolving by name costs nothing beyond the keyed read; 0.06 s
  // over 0.02 s gives 3.
  state.counters["FIGURE_node_property_read_vs_view"] = read / floor;
  // Seconds for one pass over the nodes become nanoseconds per node: 0.05 s over 1,000,000 nodes
  // is 50 ns.
  state.counters["read_ns_per_node"] = read * 1e9 / kNodes;
  state.counters["floor_ns_per_node"] = floor * 1e9 / kNodes;
  state.SetItemsProcessed(state.iterations() * kNodes);
}

}  // namespace

BENCHMARK(bench_node_property_read)->Unit(benchmark::kMillisecond)->Iterations(3);
