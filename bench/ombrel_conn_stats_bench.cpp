// Connection-type statistics of a memory graph of 2,000,000 edges of 8 connection types among
// 10 node types: the full walk beside its floor, one thread looping over the edge endpoint keys
// and looking up both endpoint types; and the metadata path of the same graph beside the full
// walk. The best of a few rounds of each, alternated.
// limit conn_stats_walk_vs_loop <= 2
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/introspection/connection_stats.hpp"
#include "support/best_of.hpp"
#include "support/load_average.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
using namespace ombrel::graph::introspection;
using namespace ombrel::graph::storage;

const std::uint32_t kNodes = bench_support::scaled<std::uint32_t>(100'000, 1'000);
const std::uint32_t kEdges = bench_support::scaled<std::uint32_t>(2'000'000, 20'000);
constexpr std::uint32_t kNodeTypes = 10;
constexpr std::uint32_t kConnTypes = 8;
constexpr int kRounds = 5;

std::string node_type_name(std::uint32_t i) { return fmt::format("N{}", i % kNodeTypes); }
std::string conn_type_name(std::uint32_t i) { return fmt::format("C{}", i % kConnTypes); }

struct StatsGraphs {
  std::unique_ptr<DirGraph> walked;    // no connection type metadata
  std::unique_ptr<DirGraph> declared;  // the same storage with metadata and cached edge counts
};

const StatsGraphs& graphs() {
  static const StatsGraphs made = [] {
    StatsGraphs g{std::make_unique<DirGraph>(), nullptr};
    DirGraph& graph = *g.walked;
    StableGraph tables;
    tables.reserve(kNodes, kEdges);
    for (std::uint32_t i = 0; i < kNodes; ++i) {
      const std::string type = node_type_name(i);
      (void)graph.interner.get_or_intern(type);
      (void)tables.add_node(NodeData{Value::int64(i), Value::null(), InternedKey::from_name(type), PropertyStorage()});
    }
    std::mt19937 rng(5);
    for (std::uint32_t e = 0; e < kEdges; ++e) {
      const std::string conn = conn_type_name(rng());
      (void)graph.interner.get_or_intern(conn);
      (void)tables.add_edge(rng() % kNodes, rng() % kNodes, EdgeData{InternedKey::from_name(conn), {}});
    }
    graph.backend = backend::GraphBackend::memory(std::move(tables));
    auto copy = graph.clone();
    if (!copy) std::abort();
    g.declared = std::make_unique<DirGraph>(std::move(*copy));
    // The metadata map is shared with the copy's source: the copy gets a map of its own.
    auto metadata = std::make_shared<ombrel::graph::dir_graph::ConnectionTypeMetadata>();
    for (std::uint32_t c = 0; c < kConnTypes; ++c) {
      auto& info = (*metadata)[conn_type_name(c)];
      for (std::uint32_t t = 0; t < kNodeTypes; ++t) {
        info.source_types.insert(node_type_name(t));
        info.target_types.insert(node_type_name(t));
      }
    }
    g.declared->connection_type_metadata = std::move(metadata);
    (void)ombrel::graph::dir_graph::get_edge_type_counts(*g.declared);
    return g;
  }();
  return made;
}

// The floor: every edge's endpoint key list entry, both endpoint types looked up, a count per
// connection type.
std::uint64_t endpoint_key_loop(const backend::GraphBackend& storage) {
  std::unordered_map<InternedKey, std::uint64_t, InternedKeyHash> counts;
  std::uint64_t types = 0;
  for (const auto& [source, target, conn] : storage.edge_endpoint_keys()) {
    types += storage.node_type_of(source).value_or(InternedKey{}).value;
    types += storage.node_type_of(target).value_or(InternedKey{}).value;
    ++counts[conn];
  }
  return types + counts.size();
}

std::uint64_t total_edges(const std::vector<ConnectionTypeStats>& stats) {
  std::uint64_t sum = 0;
  for (const auto& s : stats) sum += s.count;
  return sum;
}

void bench_conn_stats(benchmark::State& state) {
  const StatsGraphs& g = graphs();
  const auto walked = compute_connection_type_stats(*g.walked);
  const auto declared = compute_connection_type_stats(*g.declared);
  if (!g.walked->connection_type_metadata->empty() || walked.size() != kConnTypes || total_edges(walked) != kEdges || total_edges(declared) != kEdges ||
      declared.front().source_types.size() != kNodeTypes) {
    state.SkipWithError("the statistics differ from the graph");
  }
  double walk = 0;
  double loop = 0;
  double metadata = 0;
  double walk_again = 0;
  for (auto _ : state) {
    std::tie(walk, loop) = bench_support::best_seconds(
        kRounds, [&] { benchmark::DoNotOptimize(compute_connection_type_stats(*g.walked)); },
        [&] { benchmark::DoNotOptimize(endpoint_key_loop(g.walked->backend)); });
    std::tie(metadata, walk_again) = bench_support::best_seconds(
        kRounds, [&] { benchmark::DoNotOptimize(compute_connection_type_stats(*g.declared)); },
        [&] { benchmark::DoNotOptimize(compute_connection_type_stats(*g.walked)); });
  }
  state.counters["walk_s"] = walk;
  state.counters["loop_s"] = loop;
  state.counters["metadata_s"] = metadata;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_conn_stats_walk_vs_loop"] = walk / loop;
  state.counters["FIGURE_conn_stats_metadata_vs_walk"] = metadata / walk_again;
}
BENCHMARK(bench_conn_stats)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
