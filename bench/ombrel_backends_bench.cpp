// A memory graph of 1,000,000 nodes and 5,000,000 edges: build, walk of every out-edge
// (beside a plain scan of the edge slots as the floor), table bytes per edge, and the first
// write to a copy of the graph (a fork) beside a deep copy.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>

#include "ombrel/graph/storage/backend/graph_backend.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::datatypes::Value;
using namespace ombrel::graph::storage;
using backend::GraphBackend;

const std::uint32_t kNodes = bench_support::scaled<std::uint32_t>(1'000'000, 10'000);
constexpr std::uint32_t kEdgesPerNode = 5;

// Nodes are columnar records; each node's edges are added together, as a loader adds them.
StableGraph build_tables() {
  StableGraph graph;
  // The cast widens the product to std::size_t before the multiplication, so it is not computed in
  // 32 bits.
  graph.reserve(kNodes, std::size_t{kNodes} * kEdgesPerNode);
  const InternedKey type = InternedKey::from_name("Track");
  const InternedKey conn = InternedKey::from_name("NEXT");
  for (std::uint32_t i = 0; i < kNodes; ++i) {
    (void)graph.add_node(NodeData{Value::null(), Value::null(), type, PropertyStorage(PropertyStorage::Columnar{i})});
  }
  // The fixed seed gives the same edges on every run, so figures from different runs describe the
  // same graph.
  std::mt19937 rng(7);
  for (std::uint32_t i = 0; i < kNodes; ++i) {
    // Loop counters serve as node indices here, which holds as long as add_node numbers nodes from
    // 0 in insertion order. A random target may equal i or repeat, so the graph can hold
    // self-loops and parallel edges.
    for (std::uint32_t k = 0; k < kEdgesPerNode; ++k) (void)graph.add_edge(i, rng() % kNodes, EdgeData{conn, {}});
  }
  return graph;
}

// Built once, on the first call, and then shared by the benchmarks of this program. Callers get a
// const reference that stays valid until exit, and the build time goes to stderr, apart from
// results printed on stdout.
const GraphBackend& shared_graph() {
  static const auto graph = [] {
    const auto start = std::chrono::steady_clock::now();
    auto g = std::make_unique<GraphBackend>(GraphBackend::memory(build_tables()));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "built %u nodes and %u edges in %.2f s\n", g->node_count(), g->edge_count(), seconds);
    return g;
  }();
  return *graph;
}

// Summing the targets makes the result depend on each edge visited, and lets bench_edge_walk
// compare it with scan_edge_slots. The sum needs 64 bits: 5,000,000 targets averaging about
// 500,000 come to roughly 2.5e12.
std::uint64_t walk_out_edges(const GraphBackend& graph) {
  std::uint64_t sum = 0;
  for (const std::uint32_t node : graph.node_indices()) {
    for (const GraphEdgeRef& edge : graph.edges_directed(node, Direction::Outgoing)) sum += edge.target;
  }
  return sum;
}

// std::get throws if the backend holds anything but a MemoryGraph. Slots are summed without asking
// whether they are in use, which matches the walk here because build_tables adds edges and removes
// none.
std::uint64_t scan_edge_slots(const GraphBackend& graph) {
  const auto& tables = std::get<std::shared_ptr<MemoryGraph>>(graph.storage())->tables().graph();
  std::uint64_t sum = 0;
  for (const StableGraph::EdgeSlot& slot : tables.edge_slots()) sum += slot.target;
  return sum;
}

void bench_edge_walk(benchmark::State& state) {
  const GraphBackend& graph = shared_graph();
  if (walk_out_edges(graph) != scan_edge_slots(graph)) state.SkipWithError("the walk missed edges");
  // A second clock runs beside the library's so that the rate can be stored as a plain counter.
  // For example, 10 iterations over 5,000,000 edges in 0.5 s give 5e7 / 0.5 / 1e6 = 100 million
  // edges per second.
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(walk_out_edges(graph));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double edges = static_cast<double>(graph.edge_count()) * static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<std::int64_t>(edges));
  state.counters["FIGURE_edge_walk_medges_s"] = edges / seconds / 1e6;
  const auto& tables = std::get<std::shared_ptr<MemoryGraph>>(graph.storage())->tables().graph();
  // Capacity, not size, is charged, so slots that are allocated but unused count as memory too.
  state.counters["FIGURE_memory_bytes_per_edge"] =
      static_cast<double>(tables.edge_slots().capacity() * sizeof(StableGraph::EdgeSlot)) / graph.edge_count();
  state.counters["tables_bytes_per_edge"] = static_cast<double>(tables.table_bytes()) / graph.edge_count();
}
BENCHMARK(bench_edge_walk)->Unit(benchmark::kMillisecond);

// Floor: one pass over the edge slots in memory order.
void bench_edge_slot_scan(benchmark::State& state) {
  const GraphBackend& graph = shared_graph();
  for (auto _ : state) benchmark::DoNotOptimize(scan_edge_slots(graph));
  state.SetItemsProcessed(static_cast<std::int64_t>(graph.edge_count()) * state.iterations());
}
BENCHMARK(bench_edge_slot_scan)->Unit(benchmark::kMillisecond);

void bench_fork_first_write(benchmark::State& state) {
  const GraphBackend& graph = shared_graph();
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // The shared graph stays alive beside the copy, so the write must leave it unchanged for the
    // next iteration. Clone and first write are timed together; the storage check and the copy's
    // destruction fall outside `total`.
    GraphBackend copy = graph.clone();
    copy.set_node_title(12345, Value::string("changed"));
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!std::holds_alternative<forked::ForkedGraph>(copy.storage())) state.SkipWithError("the copy was not a fork");
    benchmark::DoNotOptimize(copy);
  }
  state.counters["FIGURE_fork_first_write_s"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(bench_fork_first_write)->Unit(benchmark::kMicrosecond);

// Floor: the deep copy a first write would cost without the fork.
void bench_deep_copy(benchmark::State& state) {
  // Cloning the MemoryGraph itself goes around GraphBackend::clone, which bench_fork_first_write
  // measures.
  const auto& memory = std::get<std::shared_ptr<MemoryGraph>>(shared_graph().storage());
  for (auto _ : state) benchmark::DoNotOptimize(memory->clone());
}
BENCHMARK(bench_deep_copy)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
