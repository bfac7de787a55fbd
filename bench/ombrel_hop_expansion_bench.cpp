// Hop expansion and variable-length search on memory graphs, each against a hand-written walk
// of the same adjacency lists in the same run.
// FIGURE_hop_expand_vs_adjacency_walk: execute of (a:A)-[:T]->(b:B) (no limit, node references
// only, hops not recorded) over 8,000 A nodes with 128 T edges each to B nodes and 128 edges of
// another type, over a walk that checks type and label and collects (a, edge, b) triples
// (goal at most 10). FIGURE_hop_expand_recorded_vs_adjacency_walk: the same with each hop
// recorded in the match's path, as a pattern that returns its path needs.
// FIGURE_varlen_distinct_vs_plain_bfs: the distinct-endpoint search of -[:T*1..3]-> from 1,000
// sources of a 100,000-node, 1,000,000-edge graph (half of type T), over a breadth-first search
// with a reused visited array (goal at most 2).
// limit hop_expand_vs_adjacency_walk <= 10
// limit varlen_distinct_vs_plain_bfs <= 2
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <tuple>
#include <vector>

#include "ombrel/graph/core/pattern_matching/pattern_executor.hpp"
#include "ombrel/graph/core/pattern_matching/visited_stamps.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "support/best_of.hpp"

namespace {

namespace pm = ombrel::graph::core::pattern_matching;
namespace storage = ombrel::graph::storage;
using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
using ombrel::graph::dir_graph::EdgeData;
using ombrel::graph::dir_graph::NodeData;
using storage::Direction;
using storage::InternedKey;

std::uint32_t add_typed_node(DirGraph& graph, InternedKey type, std::string_view name, std::uint32_t id) {
  const std::uint32_t n = *graph.backend.add_node(NodeData{Value::int64(id), Value::null(), type, {}});
  graph.type_indices.push_to_type(name, n);
  return n;
}

// 8,000 A nodes, 8,000 B nodes and 8,000 C nodes; each A has 128 T edges to B nodes and 128
// U edges to C nodes, interleaved as a loader would write them.
struct HopGraph {
  DirGraph graph;
  std::vector<std::uint32_t> sources;
  InternedKey t, b;

  HopGraph() {
    constexpr std::uint32_t kNodes = 8'000;
    const InternedKey a = *graph.interner.get_or_intern("A");
    b = *graph.interner.get_or_intern("B");
    const InternedKey c = *graph.interner.get_or_intern("C");
    t = *graph.interner.get_or_intern("T");
    const InternedKey u = *graph.interner.get_or_intern("U");
    std::vector<std::uint32_t> bs, cs;
    for (std::uint32_t i = 0; i < kNodes; ++i) sources.push_back(add_typed_node(graph, a, "A", i));
    for (std::uint32_t i = 0; i < kNodes; ++i) bs.push_back(add_typed_node(graph, b, "B", i));
    for (std::uint32_t i = 0; i < kNodes; ++i) cs.push_back(add_typed_node(graph, c, "C", i));
    std::mt19937 random(7);
    for (const std::uint32_t source : sources) {
      for (int k = 0; k < 128; ++k) {
        (void)graph.backend.add_edge(source, bs[random() % kNodes], EdgeData{t, {}});
        (void)graph.backend.add_edge(source, cs[random() % kNodes], EdgeData{u, {}});
      }
    }
  }
};

using Triple = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;

std::vector<Triple> walk_by_hand(const HopGraph& hops) {
  std::vector<Triple> triples;
  for (const std::uint32_t a : hops.sources) {
    for (const storage::GraphEdgeRef& e : hops.graph.backend.edges_directed(a, Direction::Outgoing)) {
      if (e.conn_type == hops.t && hops.graph.backend.node_type_of(e.target) == hops.b) {
        triples.emplace_back(a, e.edge, e.target);
      }
    }
  }
  return triples;
}

std::vector<pm::PatternElement> hop_pattern(bool recorded) {
  pm::NodePattern a;
  a.variable = "a";
  a.node_type = "A";
  pm::EdgePattern t;
  t.connection_type = "T";
  t.direction = pm::EdgeDirection::Outgoing;
  t.needs_path_info = recorded;
  pm::NodePattern b;
  b.variable = "b";
  b.node_type = "B";
  return {a, t, b};
}

void bench_hop_expansion(benchmark::State& state) {
  const HopGraph hops;
  const pm::QueryParams params;
  const pm::PatternExecutor executor{.graph = hops.graph, .prebound = pm::empty_bindings(), .params = params,
                                     .node_refs_only = true};
  const auto plain = hop_pattern(false);
  const auto recorded = hop_pattern(true);
  const auto matches = executor.execute(plain);
  const auto triples = walk_by_hand(hops);
  if (!matches || matches->size() != triples.size() || triples.size() != 8'000u * 128u ||
      std::get<pm::binding::NodeRef>(matches->back().bindings.back().second).index != std::get<2>(triples.back())) {
    state.SkipWithError("the executor disagrees with the hand-written walk");
    return;
  }
  double expand = 0, floor = 0, with_path = 0, floor_again = 0;
  for (auto _ : state) {
    std::tie(expand, floor) = bench_support::best_seconds(
        5, [&] { benchmark::DoNotOptimize(executor.execute(plain)); },
        [&] { benchmark::DoNotOptimize(walk_by_hand(hops)); });
    std::tie(with_path, floor_again) = bench_support::best_seconds(
        5, [&] { benchmark::DoNotOptimize(executor.execute(recorded)); },
        [&] { benchmark::DoNotOptimize(walk_by_hand(hops)); });
  }
  floor = std::min(floor, floor_again);  // the walk's best over all ten rounds
  state.counters["execute_ms"] = expand * 1e3;
  state.counters["recorded_ms"] = with_path * 1e3;
  state.counters["walk_ms"] = floor * 1e3;
  state.counters["FIGURE_hop_expand_vs_adjacency_walk"] = expand / floor;
  state.counters["FIGURE_hop_expand_recorded_vs_adjacency_walk"] = with_path / floor;
}
BENCHMARK(bench_hop_expansion)->Unit(benchmark::kMillisecond)->Iterations(1);

// 100,000 nodes and 1,000,000 edges with random ends, every other one of type T.
struct RangeGraph {
  static constexpr std::uint32_t kNodes = 100'000;
  DirGraph graph;
  std::vector<std::uint32_t> sources;
  InternedKey t;

  RangeGraph() {
    const InternedKey node_type = *graph.interner.get_or_intern("N");
    t = *graph.interner.get_or_intern("T");
    const InternedKey u = *graph.interner.get_or_intern("U");
    for (std::uint32_t i = 0; i < kNodes; ++i) add_typed_node(graph, node_type, "N", i);
    std::mt19937 random(11);
    for (std::uint32_t k = 0; k < 1'000'000; ++k) {
      (void)graph.backend.add_edge(random() % kNodes, random() % kNodes, EdgeData{k % 2 == 0 ? t : u, {}});
    }
    for (std::uint32_t k = 0; k < 1'000; ++k) sources.push_back(random() % kNodes);
  }
};

using Reached = std::vector<std::pair<std::uint32_t, std::uint32_t>>;  // (node, hops) per source

// A visited array reused across searches: a node is visited when its mark equals the current
// stamp. The stamp lives with the marks, as a stamp restarted per call would take marks left
// by the previous call's searches for visits of this one.
struct StampedVisits {
  std::vector<std::uint32_t> marks = std::vector<std::uint32_t>(RangeGraph::kNodes, 0);
  std::uint32_t stamp = 0;
};

// Plain breadth-first search to depth 3 over T edges, the visited array reused through a stamp.
std::size_t bfs_by_hand(const RangeGraph& ranges, StampedVisits& visits, std::vector<Reached>* out) {
  std::size_t total = 0;
  std::vector<std::uint32_t>& visited = visits.marks;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> queue;
  Reached reached;
  for (const std::uint32_t source : ranges.sources) {
    const std::uint32_t stamp = ++visits.stamp;
    reached.clear();
    queue.assign(1, {source, 0});
    visited[source] = stamp;
    for (std::size_t next = 0; next < queue.size(); ++next) {
      const auto [node, depth] = queue[next];
      for (const storage::GraphEdgeRef& e : ranges.graph.backend.edges_directed(node, Direction::Outgoing)) {
        if (e.conn_type != ranges.t || visited[e.target] == stamp) continue;
        visited[e.target] = stamp;
        reached.emplace_back(e.target, depth + 1);
        if (depth + 1 < 3) queue.emplace_back(e.target, depth + 1);
      }
    }
    total += reached.size();
    if (out != nullptr) out->push_back(reached);
  }
  return total;
}

std::size_t search_all(const pm::PatternExecutor& executor, const pm::EdgePattern& edge, const RangeGraph& ranges,
                       pm::VisitedStamps& stamps, std::vector<Reached>* out) {
  const pm::NodePattern target;
  std::size_t total = 0;
  for (const std::uint32_t source : ranges.sources) {
    const auto found = executor.expand_from_node(source, edge, target, false, 0, std::nullopt, stamps);
    total += found->size();
    if (out == nullptr) continue;
    Reached reached;
    for (const auto& [node, binding] : *found) reached.emplace_back(node, std::get<pm::binding::VarPath>(binding).hops);
    out->push_back(std::move(reached));
  }
  return total;
}

void bench_distinct_range(benchmark::State& state) {
  const RangeGraph ranges;
  const pm::QueryParams params;
  const pm::PatternExecutor executor{.graph = ranges.graph, .prebound = pm::empty_bindings(), .params = params};
  pm::EdgePattern edge;
  edge.connection_type = "T";
  edge.direction = pm::EdgeDirection::Outgoing;
  edge.var_length = std::pair<std::uint64_t, std::uint64_t>{1, 3};
  edge.needs_path_info = false;
  pm::VisitedStamps stamps;
  StampedVisits visited;
  std::vector<Reached> searched, walked, walked_again;
  search_all(executor, edge, ranges, stamps, &searched);
  bfs_by_hand(ranges, visited, &walked);
  bfs_by_hand(ranges, visited, &walked_again);
  if (walked_again != walked) {
    state.SkipWithError("the hand-written search answers differently on its reused visited array");
    return;
  }
  // The hand search marks the source visited; a directed cycle reports it in the executor's.
  for (std::size_t k = 0; k < searched.size(); ++k) {
    std::erase_if(searched[k], [&](const auto& hit) { return hit.first == ranges.sources[k]; });
  }
  if (searched != walked) {
    state.SkipWithError("the distinct-endpoint search disagrees with the hand-written search");
    return;
  }
  double search = 0, floor = 0;
  for (auto _ : state) {
    std::tie(search, floor) = bench_support::best_seconds(
        5, [&] { benchmark::DoNotOptimize(search_all(executor, edge, ranges, stamps, nullptr)); },
        [&] { benchmark::DoNotOptimize(bfs_by_hand(ranges, visited, nullptr)); });
  }
  state.counters["search_ms"] = search * 1e3;
  state.counters["bfs_ms"] = floor * 1e3;
  state.counters["FIGURE_varlen_distinct_vs_plain_bfs"] = search / floor;
}
BENCHMARK(bench_distinct_range)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
