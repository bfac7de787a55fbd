// The type connectivity of a disk graph of 4,194,304 edges over 12 node types and 20
// connection types, counted in the machine's default task arena, beside its floor: one thread
// reading the same endpoint records and node slots and counting key triples in a hash map.
// The best of a few rounds of each, alternated.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/introspection/connectivity.hpp"
#include "ombrel/graph/io/spill_dir.hpp"
#include "ombrel/graph/storage/disk/directory.hpp"
#include "support/best_of.hpp"
#include "support/load_average.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
using namespace ombrel::graph::introspection;
using namespace ombrel::graph::storage;

const std::uint32_t kNodes = bench_support::scaled<std::uint32_t>(200'000, 2'000);
const std::uint32_t kEdges = bench_support::scaled<std::uint32_t>(4'194'304, 41'943);
constexpr std::uint32_t kNodeTypes = 12;
constexpr std::uint32_t kConnTypes = 20;
constexpr int kRounds = 5;

struct ConnectivityFixture {
  std::filesystem::path dir;
  std::unique_ptr<DirGraph> graph;
  ~ConnectivityFixture() {
    graph.reset();
    (void)disk::remove_tree(dir);
  }
};

// Random ends; node i has type "N{i % 12}", each edge one of 20 connection types.
const ConnectivityFixture& fixture() {
  static const auto made = [] {
    auto f = std::make_unique<ConnectivityFixture>();
    f->dir = *ombrel::graph::io::create_spill_dir("ombrel_connectivity_bench_");
    f->graph = std::make_unique<DirGraph>();
    DirGraph& graph = *f->graph;
    auto created = disk::DiskGraph::new_at_path(f->dir / "graph");
    if (!created || !created->prepare_mutation()) std::abort();
    for (std::uint32_t t = 0; t < kNodeTypes; ++t) (void)graph.interner.get_or_intern(fmt::format("N{}", t));
    for (std::uint32_t c = 0; c < kConnTypes; ++c) (void)graph.interner.get_or_intern(fmt::format("C{}", c));
    for (std::uint32_t i = 0; i < kNodes; ++i) {
      const InternedKey type = InternedKey::from_name(fmt::format("N{}", i % kNodeTypes));
      (void)created->add_node(NodeData{Value::null(), Value::null(), type, PropertyStorage(PropertyStorage::Columnar{i})});
    }
    created->set_deferred_bulk(true);
    std::mt19937 rng(11);
    for (std::uint32_t e = 0; e < kEdges; ++e) {
      const InternedKey conn = InternedKey::from_name(fmt::format("C{}", rng() % kConnTypes));
      (void)created->add_edge(rng() % kNodes, rng() % kNodes, EdgeData{conn, {}});
    }
    if (!created->build_csr_from_pending()) std::abort();
    graph.backend = backend::GraphBackend::disk(std::move(*created));
    return f;
  }();
  return *made;
}

// The floor: every endpoint record and both node slots read on one thread.
ConnectivityCounts single_thread_loop(const disk::DiskGraph& disk) {
  ConnectivityCounts counts;
  const std::uint32_t end = std::min(disk.next_edge_idx(), disk.edge_bound());
  const std::uint32_t nodes = disk.node_slot_bound();
  for (std::uint32_t e = 0; e < end; ++e) {
    const disk::EdgeEndpoints ends = disk.edge_endpoint(e);
    if (!ends.live() || ends.source >= nodes || ends.target >= nodes) continue;
    const disk::DiskNodeSlot source = disk.node_slot(ends.source);
    const disk::DiskNodeSlot target = disk.node_slot(ends.target);
    if (!source.alive() || !target.alive()) continue;
    ++counts[{InternedKey{source.node_type}, InternedKey{ends.conn_type}, InternedKey{target.node_type}}];
  }
  return counts;
}

std::uint64_t total(const std::vector<ConnectivityTriple>& rows) {
  std::uint64_t sum = 0;
  for (const auto& row : rows) sum += row.count;
  return sum;
}

void bench_type_connectivity_disk(benchmark::State& state) {
  const DirGraph& graph = *fixture().graph;
  const disk::DiskGraph& disk = *graph.backend.disk();
  const auto rows = compute_type_connectivity(graph);
  const ConnectivityCounts floor_counts = single_thread_loop(disk);
  if (rows.size() != floor_counts.size() || total(rows) != kEdges) state.SkipWithError("the counts differ");
  double work = 0;
  double floor = 0;
  for (auto _ : state) {
    std::tie(work, floor) = bench_support::best_seconds(
        kRounds, [&] { benchmark::DoNotOptimize(compute_type_connectivity(graph)); },
        [&] { benchmark::DoNotOptimize(single_thread_loop(disk)); });
  }
  state.counters["walk_s"] = work;
  state.counters["loop_s"] = floor;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_type_connectivity_disk_vs_loop"] = work / floor;
}
BENCHMARK(bench_type_connectivity_disk)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
