// The structural algorithms on the linked music graph (about 260,000 nodes and 2,640,000
// edges in memory storage), each against a hand-written loop over the same live edge walk, on
// one thread; each side's time includes reading the edges and building its arrays:
// FIGURE_triangle_count_vs_merge_loop (sorted-merge triangle count over CSR arrays; goal at
// most 1.3) and FIGURE_components_vs_union_find_loop (union-find with path halving and union by
// rank, grouped largest first; goal at most 1.3).
// limit components_vs_union_find_loop <= 1.3
// limit triangle_count_vs_merge_loop <= 1.3
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "ombrel/graph/algorithms/structural.hpp"
#include "support/best_of.hpp"
#include "support/linked_music_graph.hpp"
#include "support/load_average.hpp"

namespace {

namespace algorithms = ombrel::graph::algorithms;
using ombrel::graph::dir_graph::DirGraph;
using Components = std::vector<std::vector<std::uint32_t>>;

// A wedge is a pair of distinct neighbours of one node. A triangle closes three wedges, so 3 *
// triangles / wedges gives the global clustering coefficient: a lone triangle has 3 wedges and
// gives 1.
struct Triangles {
  std::uint64_t triangles = 0;
  std::uint64_t wedges = 0;
};

// The floor: undirected CSR rows over every live node, sorted and freed of repeats and
// self-loops, then every triangle u < v < w counted once by merging the rows of u and v past v.
Triangles merge_loop_triangles(const DirGraph& graph) {
  const auto nodes = algorithms::scoped_node_set(graph, nullptr);
  const std::size_t n = nodes.size();
  const auto pairs = bench_support::walked_pairs(graph, nodes);
  std::vector<std::size_t> offsets(n + 1, 0);
  // Counts go one slot to the right so that the running sum turns them into row starts. Pairs
  // (0,1) and (1,2) give 0,1,2,1 and then 0,1,3,4: row 1 is entries 1 and 2. The ends must be
  // positions below n, not node ids.
  for (const auto& [a, b] : pairs) {
    ++offsets[a + 1];
    ++offsets[b + 1];
  }
  for (std::size_t i = 0; i < n; ++i) offsets[i + 1] += offsets[i];
  std::vector<std::uint32_t> entries(offsets[n]);
  // The write cursors are a copy because the row bounds in offsets are needed again when the rows
  // are sorted.
  std::vector<std::size_t> fill(offsets.begin(), offsets.end() - 1);
  for (const auto& [a, b] : pairs) {
    entries[fill[a]++] = b;
    entries[fill[b]++] = a;
  }
  std::vector<std::size_t> start(n + 1, 0);
  std::size_t kept = 0;
  // Rows are compacted in place. kept never passes the entry being read, so no unread entry is
  // overwritten, and start records the new bounds. Row 2 holding 1,1,2,3 becomes 1,3: the repeat
  // and the self-loop go.
  for (std::size_t i = 0; i < n; ++i) {
    const auto begin = entries.begin() + static_cast<std::ptrdiff_t>(offsets[i]);
    const auto end = entries.begin() + static_cast<std::ptrdiff_t>(offsets[i + 1]);
    std::sort(begin, end);
    start[i] = kept;
    for (auto it = begin; it != end; ++it) {
      if (*it != i && (it == begin || *it != *(it - 1))) entries[kept++] = *it;
    }
  }
  start[n] = kept;
  Triangles counted;
  for (std::size_t u = 0; u < n; ++u) {
    const std::uint64_t d = start[u + 1] - start[u];
    // With d = 0 the unsigned d - 1 wraps, but the product is still 0. With d = 4 this adds 6.
    counted.wedges += d * (d - 1) / 2;
    for (std::size_t k = start[u]; k < start[u + 1]; ++k) {
      const std::uint32_t v = entries[k];
      if (v <= u) continue;
      // Both rows are sorted, so everything after k in the row of u is already above v, and
      // upper_bound skips the rest in the row of v. With rows 0: 1,2,3 and 1: 0,2,3, the pair u =
      // 0, v = 1 matches 2 and 3: two triangles.
      std::size_t x = k + 1;
      std::size_t y = std::upper_bound(entries.begin() + static_cast<std::ptrdiff_t>(start[v]),
                                       entries.begin() + static_cast<std::ptrdiff_t>(start[v + 1]), v) -
                      entries.begin();
      while (x < start[u + 1] && y < start[v + 1]) {
        if (entries[x] < entries[y]) {
          ++x;
        } else if (entries[y] < entries[x]) {
          ++y;
        } else {
          ++counted.triangles;
          ++x;
          ++y;
        }
      }
    }
  }
  return counted;
}

// The floor: union-find over the live edge walk, the nodes (every live node) grouped by root
// in node order, largest group first.
Components union_find_components(const DirGraph& graph) {
  const auto nodes = algorithms::scoped_node_set(graph, nullptr);
  const std::uint32_t n = static_cast<std::uint32_t>(nodes.size());
  // Maps a node's slot to its dense position in nodes, so parent and rank need no room for unused
  // slots. Slots outside nodes read 0 like the first node, so the edge walk must deliver only ends
  // that are in nodes.
  std::vector<std::uint32_t> position(graph.backend.node_slot_bound(), 0);
  for (std::uint32_t i = 0; i < n; ++i) position[nodes[i]] = i;
  std::vector<std::uint32_t> parent(n);
  std::vector<std::uint8_t> rank(n, 0);
  for (std::uint32_t i = 0; i < n; ++i) parent[i] = i;
  // Each step points x at its grandparent and moves there, which shortens the path for later
  // calls. In the chain 3 -> 2 -> 1 -> 0, find(3) sets the parent of 3 to 1 and returns 0.
  const auto find = [&](std::uint32_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  ombrel::graph::storage::backend::walk_live_edge_ends(
      graph.backend, [&](const ombrel::graph::storage::backend::LiveEdgeEnds& edge) {
        std::uint32_t a = find(position[edge.source]);
        std::uint32_t b = find(position[edge.target]);
        if (a == b) return true;
        // After the swap a is the root of higher or equal rank, so the shallower tree hangs below
        // it. Rank grows only on a tie, and a root of rank r has at least 2^r nodes, so eight bits
        // suffice.
        if (rank[a] < rank[b]) std::swap(a, b);
        parent[b] = a;
        if (rank[a] == rank[b]) ++rank[a];
        return true;
      });
  std::vector<std::uint32_t> group_of(n, UINT32_MAX);
  Components groups;
  for (std::uint32_t i = 0; i < n; ++i) {
    // group_of is indexed by root, and UINT32_MAX marks a root with no group yet. The reference
    // stays valid while groups grows, since it points into group_of.
    std::uint32_t& group = group_of[find(i)];
    if (group == UINT32_MAX) {
      group = static_cast<std::uint32_t>(groups.size());
      groups.emplace_back();
    }
    groups[group].push_back(nodes[i]);
  }
  // Stability keeps groups of equal size in the order of their first node, which the exact
  // comparison with the library's result depends on.
  std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return groups;
}

void bench_triangle_count_vs_merge_loop(benchmark::State& state) {
  const DirGraph& graph = bench_support::linked_music_graph();
  const auto ours = [&] { return algorithms::triangle_count_scoped(graph, std::nullopt, std::nullopt, {}); };
  const auto counted = ours();
  const Triangles floor_counted = merge_loop_triangles(graph);
  // The counts must match exactly before anything is timed, so a wrong result can't produce a
  // figure. The coefficient is compared without tolerance, which calls for the same integers and
  // the same division on both sides.
  if (!counted || counted->first != floor_counted.triangles ||
      counted->second != static_cast<double>(3 * floor_counted.triangles) / static_cast<double>(floor_counted.wedges)) {
    state.SkipWithError("triangle counts differ from the merge loop");
    return;
  }
  double work = 0, floor = 0;
  for (auto _ : state) {
    // The helper does its own repeated runs of both sides, so the registration asks for one
    // iteration; further ones would overwrite work and floor.
    std::tie(work, floor) = bench_support::best_thread_cpu_seconds(
        5, [&] { benchmark::DoNotOptimize(ours()); },
        [&] { benchmark::DoNotOptimize(merge_loop_triangles(graph)); });
  }
  state.counters["triangles"] = static_cast<double>(counted->first);
  state.counters["triangle_count_ms"] = work * 1e3;
  state.counters["merge_loop_ms"] = floor * 1e3;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_triangle_count_vs_merge_loop"] = work / floor;
}
BENCHMARK(bench_triangle_count_vs_merge_loop)->Unit(benchmark::kMillisecond)->Iterations(1);

void bench_components_vs_union_find_loop(benchmark::State& state) {
  const DirGraph& graph = bench_support::linked_music_graph();
  const auto ours = [&] {
    return algorithms::weakly_connected_components_scoped(graph, std::nullopt, std::nullopt, {});
  };
  const auto components = ours();
  // Equality covers the order of the groups and of the nodes within them, not just the partition.
  if (!components || *components != union_find_components(graph)) {
    state.SkipWithError("components differ from the union-find loop");
    return;
  }
  double work = 0, floor = 0;
  for (auto _ : state) {
    std::tie(work, floor) = bench_support::best_thread_cpu_seconds(
        7, [&] { benchmark::DoNotOptimize(ours()); },
        [&] { benchmark::DoNotOptimize(union_find_components(graph)); });
  }
  state.counters["components"] = static_cast<double>(components->size());
  state.counters["components_ms"] = work * 1e3;
  state.counters["union_find_loop_ms"] = floor * 1e3;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_components_vs_union_find_loop"] = work / floor;
}
BENCHMARK(bench_components_vs_union_find_loop)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
