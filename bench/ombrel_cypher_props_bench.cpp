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
#include "ombrel/graph/languages/cypher/executor/property_resolution.hpp"
#include "ombrel/graph/storage/node_view.hpp"
#include "support/best_of.hpp"

namespace {

using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
using ombrel::graph::dir_graph::NodeData;
using ombrel::graph::languages::cypher::executor::resolve_node_property;
using ombrel::graph::storage::ColumnStore;
using ombrel::graph::storage::InternedKey;
using ombrel::graph::storage::KeyValue;
using ombrel::graph::storage::PropertyStorage;

constexpr std::uint32_t kNodes = 1'000'000;
constexpr int kRounds = 5;

InternedKey named(DirGraph& graph, std::string_view name) { return *graph.interner.get_or_intern(name); }

std::unique_ptr<DirGraph> make_tracks() {
  auto graph = std::make_unique<DirGraph>();
  const InternedKey track = named(*graph, "Track");
  const InternedKey bpm = named(*graph, "bpm");
  const InternedKey energy = named(*graph, "energy");
  const InternedKey genre = named(*graph, "genre");
  const InternedKey year = named(*graph, "year");
  auto store = std::make_shared<ColumnStore>(
      *ColumnStore::create(std::make_shared<ombrel::graph::dir_graph::TypeSchema>(), {}, graph->interner));
  std::mt19937 rng(48);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const char* genres[] = {"rock", "jazz", "ambient", "techno", "folk"};
  for (std::uint32_t i = 0; i < kNodes; ++i) {
    store->push_id(Value::string(fmt::format("track-{}", i)));
    store->push_title(Value::string(fmt::format("Song {}", i)));
    const std::vector<KeyValue> cells = {{bpm, Value::float64(60 + 120 * unit(rng))},
                                         {energy, Value::float64(unit(rng))},
                                         {genre, Value::string(genres[i % 5])},
                                         {year, Value::int64(1960 + i % 60)}};
    (void)store->push_row(cells);
  }
  graph->backend.install_column_store(track, std::move(store));
  for (std::uint32_t i = 0; i < kNodes; ++i) {
    (void)graph->backend.add_node(NodeData{Value::null(), Value::null(), track, PropertyStorage(PropertyStorage::Columnar{i})});
  }
  return graph;
}

double sum_by_name(const DirGraph& graph, std::string_view name) {
  double sum = 0;
  for (std::uint32_t i = 0; i < kNodes; ++i) {
    const auto view = graph.backend.node_view(i);
    const Value value = resolve_node_property(*view, name, graph);
    if (value.is(ombrel::datatypes::Kind::Float64)) sum += value.as_float64();
  }
  return sum;
}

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
  if (sum_by_name(*graph, name) != expected || expected == 0) state.SkipWithError("the two reads disagree");
  for (auto _ : state) benchmark::DoNotOptimize(sum_by_name(*graph, name));
  const auto [read, floor] = bench_support::best_seconds(
      kRounds, [&] { benchmark::DoNotOptimize(sum_by_name(*graph, name)); },
      [&] { benchmark::DoNotOptimize(sum_by_key(*graph, key)); });
  state.counters["FIGURE_node_property_read_vs_view"] = read / floor;
  state.counters["read_ns_per_node"] = read * 1e9 / kNodes;
  state.counters["floor_ns_per_node"] = floor * 1e9 / kNodes;
  state.SetItemsProcessed(state.iterations() * kNodes);
}

}  // namespace

BENCHMARK(bench_node_property_read)->Unit(benchmark::kMillisecond)->Iterations(3);
