/*
 * Measures triangles, clustering, eccentricity and diameter on a scoped, undirected view of the
 * graph. Each public function opens a query scope before scoped_view builds the adjacency, then
 * works on positions and maps them back through the view's node list where it reports nodes. The
 * triangle and clustering counts intersect neighbour rows, which must be sorted and free of
 * repeats. Eccentricity runs one breadth-first search per position over a shared BfsScratch, and
 * diameter takes the maximum of its results.
 */
#include <algorithm>

#include <fmt/format.h>

#include "ombrel/graph/algorithms/community.hpp"
#include "ombrel/graph/algorithms/structural.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::algorithms {
namespace {

constexpr std::uint32_t kPositionsPerStopCheck = 65'536;
// Used for two counts: the sources started in eccentricity_scoped and the positions taken inside
// one search.
constexpr std::uint32_t kSearchStepsPerStopCheck = 1024;

std::expected<ScopedAdjacency, std::string> scoped_view(const dir_graph::DirGraph& graph,
                                                        const NodeTypeNames& node_types,
                                                        const ConnectionKeys& connection_types,
                                                        const StopConditions& stop) {
  return build_scoped_adjacency_over(graph, scoped_universe(graph, node_types, connection_types), connection_types,
                                     stop);
}

// The entries greater than `above` that both sorted lists hold.
std::uint64_t common_above(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, std::uint32_t above) {
  // The bound is strict, so `above` itself is left out. For [1, 3, 5, 8] and [3, 4, 8] above 3,
  // the merge compares [5, 8] with [4, 8] and counts only 8.
  auto x = std::upper_bound(a.begin(), a.end(), above);
  auto y = std::upper_bound(b.begin(), b.end(), above);
  std::uint64_t common = 0;
  while (x != a.end() && y != b.end()) {
    if (*x < *y) {
      ++x;
    } else if (*y < *x) {
      ++y;
    } else {
      ++common;
      ++x;
      ++y;
    }
  }
  return common;
}

// The links among the neighbours of `u`: each pair v < w of them that are neighbours.
std::uint64_t links_among_neighbors(const PositionCsr& neighbors, std::uint32_t u) {
  std::uint64_t links = 0;
  // Using v as the lower bound counts each link at its smaller end only. If u has neighbours 1, 2
  // and 3 with links 1-2 and 2-3, the rounds add 1, 1 and 0.
  for (const std::uint32_t v : neighbors.row(u)) links += common_above(neighbors.row(u), neighbors.row(v), v);
  return links;
}

// The working store of the breadth-first searches, reused through stamps.
struct BfsScratch {
  // Stamp 0 means not reached, because searches are numbered from 1. A distance is valid only
  // where the stamp equals the current search, which spares clearing both arrays for every source.
  explicit BfsScratch(std::uint32_t n) : stamp(n, 0), distance(n, 0) { queue.reserve(64); }

  std::vector<std::uint32_t> stamp;
  std::vector<std::uint32_t> distance;
  std::vector<std::uint32_t> queue;  // a search enqueues each position at most once
  std::uint32_t searches = 0;
};

// The greatest distance from `source`, with a stop check after every 1024th position taken.
std::expected<std::uint32_t, std::string> farthest_hops(const PositionCsr& neighbors, std::uint32_t source,
                                                        BfsScratch& scratch, const StopConditions& stop) {
  const std::uint32_t current = ++scratch.searches;
  scratch.queue.clear();
  scratch.stamp[source] = current;
  scratch.distance[source] = 0;
  scratch.queue.push_back(source);
  std::uint32_t farthest = 0;
  // The queue grows while it is read, so it is walked by index and its size is tested anew each
  // round. On the path 0-1-2-3, source 1 gives distances 1, 0, 1, 2 and the answer 2; an isolated
  // source gives 0.
  for (std::size_t taken = 0; taken < scratch.queue.size();) {
    const std::uint32_t p = scratch.queue[taken++];
    if (taken % kSearchStepsPerStopCheck == 0) {
      if (auto checked = stop_check(stop); !checked) return std::unexpected(std::move(checked.error()));
    }
    const std::uint32_t next = scratch.distance[p] + 1;
    for (const std::uint32_t q : neighbors.row(p)) {
      if (scratch.stamp[q] == current) continue;
      scratch.stamp[q] = current;
      scratch.distance[q] = next;
      farthest = std::max(farthest, next);
      scratch.queue.push_back(q);
    }
  }
  return farthest;
}

}  // namespace

std::expected<std::pair<std::uint64_t, double>, std::string> triangle_count_scoped(
    const dir_graph::DirGraph& graph, const NodeTypeNames& node_types, const ConnectionKeys& connection_types,
    const StopConditions& stop) {
  const auto query = graph.backend.begin_query();
  const auto view = scoped_view(graph, node_types, connection_types, stop);
  if (!view) return std::unexpected(view.error());
  const PositionCsr& neighbors = view->neighbors;
  std::uint64_t triangles = 0;
  std::uint64_t wedges = 0;
  for (std::uint32_t u = 0; u < neighbors.rows(); ++u) {
    if (u % kPositionsPerStopCheck == 0) {
      if (auto checked = stop_check(stop); !checked) return std::unexpected(std::move(checked.error()));
    }
    const auto row = neighbors.row(u);
    const std::uint64_t d = row.size();
    if (d < 2) continue;
    wedges += d * (d - 1) / 2;
    // Each triangle u < v < w once, from its smallest position: the rest of u's list past v
    // against v's list past v.
    for (auto v = std::upper_bound(row.begin(), row.end(), u); v != row.end(); ++v) {
      // With u = 0, its row [1, 2, 3] and row 1 = [0, 2], v = 1 compares [2, 3] with [2] and finds
      // the triangle 0-1-2. At the last v the span is empty and adds nothing.
      triangles += common_above(std::span<const std::uint32_t>(v + 1, row.end()), neighbors.row(*v), *v);
    }
  }
  // A triangle closes three wedges, one at each corner, hence the factor. A triangle with one
  // extra edge hanging from a corner has 3 + 1 + 1 wedges and gives 3 / 5 = 0.6.
  const double transitivity = wedges == 0 ? 0.0 : static_cast<double>(3 * triangles) / static_cast<double>(wedges);
  return std::pair{triangles, transitivity};
}

std::expected<std::vector<NodeMeasure>, std::string> clustering_coefficient_scoped(
    const dir_graph::DirGraph& graph, const NodeTypeNames& node_types, const ConnectionKeys& connection_types,
    const StopConditions& stop) {
  const auto query = graph.backend.begin_query();
  const auto view = scoped_view(graph, node_types, connection_types, stop);
  if (!view) return std::unexpected(view.error());
  std::vector<NodeMeasure> coefficients;
  coefficients.reserve(view->nodes.size());
  for (std::uint32_t u = 0; u < view->nodes.size(); ++u) {
    if (u % kPositionsPerStopCheck == 0) {
      if (auto checked = stop_check(stop); !checked) return std::unexpected(std::move(checked.error()));
    }
    const double d = static_cast<double>(view->neighbors.row(u).size());
    const double links = static_cast<double>(links_among_neighbors(view->neighbors, u));
    // Divides the links by the d(d - 1) / 2 possible pairs: three neighbours with one link give 2
    // / 6. Below two neighbours there is no pair, and the division would be by zero.
    coefficients.push_back({view->nodes[u], d < 2 ? 0.0 : 2.0 * links / ((d - 1.0) * d)});
  }
  return coefficients;
}

std::expected<std::vector<NodeCount>, std::string> eccentricity_scoped(const dir_graph::DirGraph& graph,
                                                                       const NodeTypeNames& node_types,
                                                                       const ConnectionKeys& connection_types,
                                                                       const StopConditions& stop) {
  const auto query = graph.backend.begin_query();
  const auto view = scoped_view(graph, node_types, connection_types, stop);
  if (!view) return std::unexpected(view.error());
  const std::uint32_t n = static_cast<std::uint32_t>(view->nodes.size());
  // Exactly kEccentricityNodeCap nodes still pass. The test precedes the scratch arrays and the
  // searches.
  if (n > kEccentricityNodeCap) {
    return std::unexpected(fmt::format(
        "eccentricity/diameter is an all-pairs O(V·(V+E)) computation; the scoped subgraph has {} nodes (cap {}). "
        "Narrow it with {{node_type, relationship}} scoping, or compute on a smaller subgraph.",
        n, kEccentricityNodeCap));
  }
  BfsScratch scratch(n);
  std::vector<NodeCount> eccentricities;
  eccentricities.reserve(n);
  for (std::uint32_t s = 0; s < n; ++s) {
    if (s % kSearchStepsPerStopCheck == 0) {
      if (auto checked = stop_check(stop); !checked) return std::unexpected(std::move(checked.error()));
    }
    const auto farthest = farthest_hops(view->neighbors, s, scratch, stop);
    if (!farthest) return std::unexpected(farthest.error());
    eccentricities.push_back({view->nodes[s], *farthest});
  }
  return eccentricities;
}

std::expected<std::uint64_t, std::string> diameter_scoped(const dir_graph::DirGraph& graph,
                                                          const NodeTypeNames& node_types,
                                                          const ConnectionKeys& connection_types,
                                                          const StopConditions& stop) {
  const auto query = graph.backend.begin_query();
  const auto eccentricities = eccentricity_scoped(graph, node_types, connection_types, stop);
  if (!eccentricities) return std::unexpected(eccentricities.error());
  // The cap and the stop checks come from eccentricity_scoped. Unreachable pairs don't count, so a
  // disconnected scope gives the greatest value found within a component.
  std::uint64_t diameter = 0;
  for (const NodeCount& entry : *eccentricities) diameter = std::max(diameter, entry.count);
  return diameter;
}

}  // namespace ombrel::graph::algorithms
