// Property statistics of one columnar node type of 1,000,000 nodes with eight columns (two
// each of Int64, Float64, String and Boolean; 20 distinct values per column, two for the
// Booleans): the unsampled statistics beside their floor, one loop reading every cell of the
// eight columns once; and the sampled statistics beside the unsampled ones. The best of a few
// rounds of each, alternated. The walk over the nodes' views that must precede a column-wise
// read is reported beside the floor as well.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "common/overloaded.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/introspection/property_stats.hpp"
#include "support/best_of.hpp"
#include "support/load_average.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
using namespace ombrel::graph::introspection;
using namespace ombrel::graph::storage;

const std::uint32_t kNodes = bench_support::scaled<std::uint32_t>(1'000'000, 10'000);
constexpr int kRounds = 5;
constexpr const char* kType = "Track";
const char* const kColumns[] = {"plays", "year", "bpm", "energy", "genre", "mood", "live", "explicit"};

// A row's draw, scattered by a mixing hash: with a plain i % 20 every sampled row (the sample
// steps by 5,000) would hold the same value, which no library does.
std::uint64_t draw(std::uint32_t i) {
  std::uint64_t h = i + 0x9E3779B97F4A7C15ull;
  h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
  h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
  return h ^ (h >> 31);
}

std::vector<KeyValue> row_of(std::uint32_t i) {
  const std::uint64_t h = draw(i);
  const auto v = static_cast<std::int64_t>(h % 20);
  return {{InternedKey::from_name("plays"), Value::int64(v)},
          {InternedKey::from_name("year"), Value::int64(1990 + v)},
          {InternedKey::from_name("bpm"), Value::float64(80.0 + static_cast<double>(v))},
          {InternedKey::from_name("energy"), Value::float64(static_cast<double>(v) / 20.0)},
          {InternedKey::from_name("genre"), Value::string(fmt::format("genre {}", v))},
          {InternedKey::from_name("mood"), Value::string(fmt::format("mood {}", v))},
          {InternedKey::from_name("live"), Value::boolean((h >> 20) % 2 == 0)},
          {InternedKey::from_name("explicit"), Value::boolean((h >> 21) % 3 == 0)}};
}

const DirGraph& track_graph() {
  static const std::unique_ptr<DirGraph> made = [] {
    auto graph = std::make_unique<DirGraph>();
    for (const char* name : kColumns) (void)graph->interner.get_or_intern(name);
    (void)graph->interner.get_or_intern(kType);
    auto store = std::make_shared<ColumnStore>(
        *ColumnStore::create(std::make_shared<ombrel::graph::dir_graph::TypeSchema>(), {}, graph->interner));
    StableGraph tables;
    tables.reserve(kNodes, 0);
    std::vector<std::uint32_t> nodes;
    nodes.reserve(kNodes);
    for (std::uint32_t i = 0; i < kNodes; ++i) {
      store->push_id(Value::int64(i));
      store->push_title(Value::string(fmt::format("Track {}", i)));
      const auto row = store->push_row(row_of(i));
      if (!row) std::abort();
      const auto node = tables.add_node(NodeData{Value::null(), Value::null(), InternedKey::from_name(kType),
                                                 PropertyStorage(PropertyStorage::Columnar{*row})});
      if (!node) std::abort();
      nodes.push_back(*node);
    }
    graph->backend = backend::GraphBackend::memory(std::move(tables));
    graph->backend.install_column_store(InternedKey::from_name(kType), std::move(store));
    graph->type_indices.entry_or_default(kType) = std::move(nodes);
    return graph;
  }();
  return *made;
}

// The floor: every cell of the eight columns read once, by kind.
std::uint64_t read_every_cell(const ColumnStore& store) {
  std::uint64_t sum = 0;
  for (std::uint16_t slot = 0; slot < store.column_count(); ++slot) {
    std::visit(common::Overloaded{
                   [&](const column_store::StrCells& cells) {
                     const auto offsets = cells.offsets.as_slice();
                     const auto nulls = cells.nulls.as_slice();
                     for (std::size_t r = 0; r < nulls.size(); ++r) {
                       if (nulls[r] == 0) sum += offsets[r + 1] - offsets[r];
                     }
                   },
                   [&](const column_store::MixedCells& cells) { sum += cells.values.size(); },
                   [&](const auto& cells) {
                     const auto data = cells.data.as_slice();
                     const auto nulls = cells.nulls.as_slice();
                     for (std::size_t r = 0; r < nulls.size(); ++r) {
                       if (nulls[r] == 0) sum += static_cast<std::uint64_t>(data[r]);
                     }
                   }},
               store.column(slot)->cells());
  }
  return sum;
}

// What any column-wise read must do per node first: its view and its row in the store.
std::uint64_t view_rows(const DirGraph& graph) {
  std::uint64_t sum = 0;
  // The loop walks the view through pointers into it, so it must outlive the loop.
  const auto nodes = graph.type_indices.get(kType);
  for (const std::uint32_t node : *nodes) {
    const auto view = graph.backend.node_view(node);
    if (view && view->store() != nullptr) sum += view->row();
  }
  return sum;
}

std::uint64_t stats_of(const DirGraph& graph, bool sampled) {
  const auto stats = compute_property_stats(graph, kType, sampled);
  return stats ? stats->size() : 0;
}

void bench_property_stats(benchmark::State& state) {
  const DirGraph& graph = track_graph();
  const ColumnStore& store = *graph.backend.column_store(InternedKey::from_name(kType));
  const auto full = compute_property_stats(graph, kType, false);
  const auto sampled = compute_property_stats(graph, kType, true);
  if (!full || !sampled || full->size() != 11 || (*full)[3].non_null != kNodes || (*sampled)[3].non_null != kNodes ||
      store.column_count() != 8 || read_every_cell(store) == 0) {
    state.SkipWithError("the statistics differ from the graph");
  }
  double stats = 0;
  double loop = 0;
  double sampled_s = 0;
  double full_again = 0;
  double views = 0;
  double loop_again = 0;
  for (auto _ : state) {
    std::tie(stats, loop) = bench_support::best_seconds(
        kRounds, [&] { benchmark::DoNotOptimize(stats_of(graph, false)); },
        [&] { benchmark::DoNotOptimize(read_every_cell(store)); });
    std::tie(sampled_s, full_again) = bench_support::best_seconds(
        kRounds, [&] { benchmark::DoNotOptimize(stats_of(graph, true)); },
        [&] { benchmark::DoNotOptimize(stats_of(graph, false)); });
    std::tie(views, loop_again) = bench_support::best_seconds(
        kRounds, [&] { benchmark::DoNotOptimize(view_rows(graph)); },
        [&] { benchmark::DoNotOptimize(read_every_cell(store)); });
  }
  state.counters["stats_s"] = stats;
  state.counters["loop_s"] = loop;
  state.counters["sampled_s"] = sampled_s;
  state.counters["view_walk_vs_loop"] = views / loop_again;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_property_stats_column_vs_loop"] = stats / loop;
  state.counters["FIGURE_property_stats_sampled_vs_full"] = sampled_s / full_again;
}
BENCHMARK(bench_property_stats)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
