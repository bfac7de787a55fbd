// The ten nearest of 1,000,000 Place nodes held in memory column stores, with Float64
// latitude and longitude columns spread over Europe: execute_om_knn (k = 10) against a
// hand-written loop over the same two columns that computes the same WGS-84 geodesic distances
// into a ten-entry heap, FIGURE_om_knn_vs_geodesic_loop (goal at most 1.3). The answers are
// checked equal first; both sides stay on the calling thread.
// limit om_knn_vs_geodesic_loop <= 1.3
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/features/spatial/geodesic_measures.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/nearest_neighbours.hpp"
#include "ombrel/graph/storage/column_store/column_store.hpp"
#include "support/best_of.hpp"
#include "support/load_average.hpp"
#include "support/scale.hpp"

namespace {

namespace rules = ombrel::graph::languages::cypher::executor::rule_procedures;
using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
using ombrel::graph::features::spatial::geodesic_distance;
using ombrel::graph::languages::cypher::ast::YieldItem;
using ombrel::graph::languages::cypher::executor::CallParams;
using ombrel::graph::storage::InternedKey;
using ombrel::graph::storage::KeyValue;
using ombrel::graph::storage::NodeData;
using ombrel::graph::storage::PropertyStorage;
using ombrel::graph::storage::column_store::ColumnStore;
using ombrel::graph::storage::column_store::TypedColumn;

// A 32-bit count, because node numbers and row numbers are compared as std::uint32_t throughout
// the file.
const std::uint32_t kPlaces = bench_support::scaled<std::uint32_t>(1'000'000, 10'000);
constexpr std::uint64_t kNeighbours = 10;
constexpr double kLat = 59.91;
constexpr double kLon = 10.75;

// Builds the graph on the first call and hands out the same one afterwards, so the caller must ask
// for it before any timing starts. Setup failures abort, since a partly built graph would give a
// meaningless figure.
DirGraph& places() {
  static DirGraph graph = [] {
    DirGraph g;
    // The keys below are made from the names alone, without touching the interner, so the names
    // are registered with the graph's interner here as a separate step.
    for (const char* name : {"Place", "lat", "lon"}) {
      if (!g.interner.get_or_intern(name)) std::abort();
    }
    const InternedKey place = InternedKey::from_name("Place");
    const InternedKey lat = InternedKey::from_name("lat");
    const InternedKey lon = InternedKey::from_name("lon");
    auto store = ColumnStore::create(std::make_shared<ombrel::graph::dir_graph::TypeSchema>(), {}, g.interner);
    if (!store) std::abort();
    // The fixed seed gives every run of the same build the same coordinates, so figures can be
    // compared between runs.
    std::mt19937_64 rng(47);
    std::uniform_real_distribution<double> lats(35.0, 70.0);
    std::uniform_real_distribution<double> lons(-10.0, 30.0);
    std::vector<NodeData> records;
    records.reserve(kPlaces);
    for (std::uint32_t i = 0; i < kPlaces; ++i) {
      // Each place gets exactly one id, one title and one property row per pass, which keeps the
      // three aligned by row number.
      store->push_id(Value::int64(i));
      store->push_title(Value::null());
      // A braced list is evaluated left to right, so the latitude is always drawn before the
      // longitude and the seed keeps producing the same points.
      const std::vector<KeyValue> pairs = {{lat, Value::float64(lats(rng))}, {lon, Value::float64(lons(rng))}};
      const auto row = store->push_row(pairs);
      if (!row) std::abort();
      // The record carries null for its id and title and only the row number for its properties;
      // the values themselves were pushed into the column store above.
      records.push_back(NodeData{Value::null(), Value::null(), place, PropertyStorage(PropertyStorage::Columnar{*row})});
    }
    g.backend.install_column_store(place, std::make_shared<ColumnStore>(std::move(*store)));
    // Records are added in row order to an empty graph, so row 0 becomes node 0, row 1 node 1 and
    // so on. geodesic_loop depends on this: it reports the row number as the node.
    for (NodeData& record : records) {
      const auto node = g.backend.add_node(std::move(record));
      if (!node) std::abort();
      g.type_indices.push_to_type("Place", *node);
    }
    ombrel::graph::schema::SpatialConfig config;
    config.location = {"lat", "lon"};
    g.spatial_configs.emplace("Place", config);
    return g;
  }();
  return graph;
}

struct Near {
  double distance;
  std::uint32_t node;
  // At equal distance the higher node number ranks as nearer. With nodes 3 and 8 both at 500 m, 8
  // sorts before 3, and 3 is the first to leave a full heap. Changing this rule can make
  // same_answer fail on ties.
  bool operator<(const Near& other) const {
    return distance != other.distance ? distance < other.distance : node > other.node;
  }
};

// The floor: both columns read row by row (row i is node i), each distance into a heap of the
// ten nearest, then the heap sorted nearest first.
std::vector<Near> geodesic_loop(const DirGraph& graph) {
  const ColumnStore& store = *graph.backend.column_store(InternedKey::from_name("Place"));
  const TypedColumn& lats = *store.column(*store.schema()->slot_of(InternedKey::from_name("lat")));
  const TypedColumn& lons = *store.column(*store.schema()->slot_of(InternedKey::from_name("lon")));
  std::vector<Near> heap;  // a max-heap: the farthest kept neighbour on top
  // One entry more than is kept, because the heap briefly holds eleven between the push and the
  // pop.
  heap.reserve(kNeighbours + 1);
  for (std::uint32_t row = 0; row < store.row_count(); ++row) {
    const auto lat = lats.get(row);
    const auto lon = lons.get(row);
    if (!lat || !lon) continue;
    const Near near{geodesic_distance(kLat, kLon, lat->as_float64(), lon->as_float64()), row};
    // Once ten are held, a row that does not beat the farthest of them costs only this comparison.
    // If the top is at 1200 m, a row at 1500 m is skipped, while one at 900 m is pushed and the
    // 1200 m entry popped.
    if (heap.size() == kNeighbours && !(near < heap.front())) continue;
    heap.push_back(near);
    std::push_heap(heap.begin(), heap.end());
    if (heap.size() > kNeighbours) {
      std::pop_heap(heap.begin(), heap.end());
      heap.pop_back();
    }
  }
  // Sorts ascending by the same operator the heap was built with, which leaves the nearest first.
  std::sort_heap(heap.begin(), heap.end());
  return heap;
}

// Compares position by position, so order counts as well as content. Distances must be equal to
// the last bit, with no tolerance, so both sides have to compute them in the same way.
bool same_answer(const std::vector<ombrel::graph::languages::cypher::executor::ResultRow>& rows,
                 const std::vector<Near>& floor) {
  if (rows.size() != floor.size()) return false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::uint32_t* node = rows[i].nodes.get("node");
    const Value* distance = rows[i].projected.get("distance_m");
    // The null tests come first, so a row lacking either value counts as a mismatch and is never
    // dereferenced.
    if (node == nullptr || distance == nullptr || *node != floor[i].node ||
        distance->as_float64() != floor[i].distance) {
      return false;
    }
  }
  return true;
}

void bench_om_knn_vs_geodesic_loop(benchmark::State& state) {
  const DirGraph& graph = places();
  CallParams params;
  params.insert("lat", Value::float64(kLat));
  params.insert("lon", Value::float64(kLon));
  params.insert("target_type", Value::string("Place"));
  params.insert("k", Value::int64(kNeighbours));
  // same_answer looks the results up under these two names, so they must change together.
  const std::vector<YieldItem> yields{{"node", std::nullopt}, {"distance_m", std::nullopt}};
  const auto ours = [&] { return rules::execute_om_knn(graph, params, yields, rules::RuleGuard{}); };
  const auto checked = ours();
  // Runs once before the timed loop. On a mismatch the function returns without setting any
  // counter, so no ratio is reported for a wrong answer.
  if (!checked || !same_answer(*checked, geodesic_loop(graph))) {
    state.SkipWithError("execute_om_knn differs from the loop");
    return;
  }
  double work = 0, floor = 0;
  for (auto _ : state) {
    // The pair is assigned, not added up, so the counters below describe the last iteration; the
    // registration asks for just one.
    std::tie(work, floor) = bench_support::best_thread_cpu_seconds(
        3, [&] { benchmark::DoNotOptimize(ours()); }, [&] { benchmark::DoNotOptimize(geodesic_loop(graph)); });
  }
  state.counters["om_knn_ms"] = work * 1e3;
  state.counters["loop_ms"] = floor * 1e3;
  state.counters["load_average"] = bench_support::load_average();
  // Above 1 the procedure is slower than the loop: 130 ms against 100 ms gives 1.3.
  state.counters["FIGURE_om_knn_vs_geodesic_loop"] = work / floor;
}
BENCHMARK(bench_om_knn_vs_geodesic_loop)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
