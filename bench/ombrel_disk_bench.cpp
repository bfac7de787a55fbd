// A disk graph of 1,000,000 nodes and 10,000,000 edges queued in bulk: the CSR build
// (partitioned mode, on the pool; OMBREL_CSR_ALGO picks the mode) beside a single-thread
// std::sort of the same (source, type, target) triples as its floor, the best of a few
// rounds, and a walk of every out-edge beside the same walk on a memory graph holding the
// same edges.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

#include "ombrel/graph/io/spill_dir.hpp"
#include "ombrel/graph/storage/backend/graph_backend.hpp"
#include "ombrel/graph/storage/disk/directory.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::datatypes::Value;
using namespace ombrel::graph::storage;
using backend::GraphBackend;
using Clock = std::chrono::steady_clock;

const std::uint32_t kNodes = bench_support::scaled<std::uint32_t>(1'000'000, 10'000);
const std::uint32_t kEdges = bench_support::scaled<std::uint32_t>(10'000'000, 100'000);
constexpr std::uint32_t kConnTypes = 8;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Triple {
  std::uint32_t source;
  std::uint32_t target;
  std::uint64_t conn_type;
};

// The edges as a loader queues them: random ends, one of a few connection types.
const std::vector<Triple>& edges() {
  static const std::vector<Triple> all = [] {
    std::vector<Triple> out;
    out.reserve(kEdges);
    std::mt19937 rng(7);
    for (std::uint32_t k = 0; k < kEdges; ++k) {
      out.push_back(Triple{static_cast<std::uint32_t>(rng() % kNodes), static_cast<std::uint32_t>(rng() % kNodes),
                           InternedKey::from_name(std::string(1, static_cast<char>('A' + rng() % kConnTypes))).value});
    }
    return out;
  }();
  return all;
}

NodeData node_record(std::uint32_t row) {
  return NodeData{Value::null(), Value::null(), InternedKey::from_name("Track"),
                  PropertyStorage(PropertyStorage::Columnar{row})};
}

constexpr int kBuildRounds = 3;

// A disk graph in `dir` holding the nodes, with every edge queued for the build.
disk::DiskGraph queued_graph(const std::filesystem::path& dir) {
  auto created = disk::DiskGraph::new_at_path(dir);
  if (!created || !created->prepare_mutation()) std::abort();
  for (std::uint32_t i = 0; i < kNodes; ++i) (void)created->add_node(node_record(i));
  created->set_deferred_bulk(true);
  for (const Triple& e : edges()) (void)created->add_edge(e.source, e.target, EdgeData{InternedKey{e.conn_type}, {}});
  return std::move(*created);
}

// Floor of the build: the queue's triples sorted on one thread.
double sort_seconds() {
  std::vector<Triple> triples = edges();
  const auto start = Clock::now();
  std::sort(triples.begin(), triples.end(), [](const Triple& a, const Triple& b) {
    return std::tie(a.source, a.conn_type, a.target) < std::tie(b.source, b.conn_type, b.target);
  });
  benchmark::DoNotOptimize(triples.data());
  return seconds_since(start);
}

// The best of a few builds, each of a freshly queued graph, alternated with the floor so that
// both meet the same machine load; the last built graph serves the walk.
struct DiskFixture {
  std::filesystem::path dir;
  std::unique_ptr<GraphBackend> graph;
  double build_seconds = 1e9;
  double sort_seconds = 1e9;
  ~DiskFixture() {
    graph.reset();
    (void)disk::remove_tree(dir);
  }
};

DiskFixture& disk_graph() {
  static const auto fixture = [] {
    auto made = std::make_unique<DiskFixture>();
    DiskFixture& f = *made;
    f.dir = *ombrel::graph::io::create_spill_dir("ombrel_disk_bench_");
    for (int round = 0; round < kBuildRounds; ++round) {
      f.graph.reset();
      (void)disk::remove_tree(f.dir / "graph");
      disk::DiskGraph queued = queued_graph(f.dir / "graph");
      const auto start = Clock::now();
      if (!queued.build_csr_from_pending()) std::abort();
      f.build_seconds = std::min(f.build_seconds, seconds_since(start));
      f.sort_seconds = std::min(f.sort_seconds, sort_seconds());
      f.graph = std::make_unique<GraphBackend>(GraphBackend::disk(std::move(queued)));
    }
    return made;
  }();
  return *fixture;
}

const GraphBackend& memory_graph() {
  static const auto graph = [] {
    StableGraph tables;
    tables.reserve(kNodes, kEdges);
    for (std::uint32_t i = 0; i < kNodes; ++i) (void)tables.add_node(node_record(i));
    for (const Triple& e : edges()) (void)tables.add_edge(e.source, e.target, EdgeData{InternedKey{e.conn_type}, {}});
    return std::make_unique<GraphBackend>(GraphBackend::memory(std::move(tables)));
  }();
  return *graph;
}

void bench_csr_build(benchmark::State& state) {
  DiskFixture& fixture = disk_graph();
  for (auto _ : state) benchmark::DoNotOptimize(fixture.graph.get());
  state.counters["build_s"] = fixture.build_seconds;
  state.counters["sort_s"] = fixture.sort_seconds;
  state.counters["FIGURE_csr_build_vs_sort"] = fixture.build_seconds / fixture.sort_seconds;
}
BENCHMARK(bench_csr_build)->Unit(benchmark::kMillisecond)->Iterations(1);

std::uint64_t walk_out_edges(const GraphBackend& graph) {
  std::uint64_t sum = 0;
  for (const std::uint32_t node : graph.node_indices()) {
    for (const GraphEdgeRef& edge : graph.edges_directed(node, Direction::Outgoing)) sum += edge.target;
  }
  return sum;
}

void bench_disk_walk(benchmark::State& state) {
  const GraphBackend& disk = *disk_graph().graph;
  const GraphBackend& memory = memory_graph();
  if (walk_out_edges(disk) != walk_out_edges(memory)) state.SkipWithError("the walks differ");
  double disk_seconds = 0;
  double memory_seconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    benchmark::DoNotOptimize(walk_out_edges(disk));
    disk_seconds += seconds_since(start);
    start = Clock::now();
    benchmark::DoNotOptimize(walk_out_edges(memory));
    memory_seconds += seconds_since(start);
  }
  state.counters["disk_s"] = disk_seconds / static_cast<double>(state.iterations());
  state.counters["memory_s"] = memory_seconds / static_cast<double>(state.iterations());
  state.counters["FIGURE_disk_walk_vs_memory"] = disk_seconds / memory_seconds;
}
BENCHMARK(bench_disk_walk)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
