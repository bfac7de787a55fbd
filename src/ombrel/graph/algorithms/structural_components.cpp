/*
 * Finds weakly connected components, core numbers and ready nodes in a scoped part of the graph.
 * Each public function opens a query scope, gets its node list from scoped_universe and walks it
 * by position; node indices return when results are written. Components feed the live edges into a
 * UnionFind, then group positions by root. Coreness uses either a materialised adjacency or lists
 * read one at a time, and both routes end in the same peel. A failed stop check ends the run with
 * its error and drops what was gathered.
 */
#include <algorithm>
#include <variant>

#include "ombrel/graph/algorithms/community.hpp"
#include "ombrel/graph/algorithms/detail/qualifying_edges.hpp"
#include "ombrel/graph/algorithms/node_set.hpp"
#include "ombrel/graph/algorithms/structural.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/storage/backend/live_edges.hpp"

namespace ombrel::graph::algorithms {
namespace {

// Disjoint sets of positions: path halving, union by rank.
class UnionFind {
 public:
  explicit UnionFind(std::uint32_t n) : parent_(n), rank_(n, 0) {
    for (std::uint32_t i = 0; i < n; ++i) parent_[i] = i;
  }

  std::uint32_t find(std::uint32_t x) {
    while (parent_[x] != x) {
      // Each visited position skips to its grandparent, which shortens later walks: on the chain
      // 3, 2, 1, 0, find(3) hangs 3 under 1 and returns 0.
      parent_[x] = parent_[parent_[x]];
      x = parent_[x];
    }
    return x;
  }

  void unite(std::uint32_t x, std::uint32_t y) {
    const std::uint32_t a = find(x);
    const std::uint32_t b = find(y);
    if (a == b) return;
    if (rank_[a] < rank_[b]) {
      parent_[a] = b;
      return;
    }
    parent_[b] = a;
    // Rank rises only when two equal ranks meet, so a root of rank r heads at least 2^r positions.
    // With 32-bit positions the rank therefore fits in eight bits.
    if (rank_[a] == rank_[b]) ++rank_[a];
  }

 private:
  std::vector<std::uint32_t> parent_;
  std::vector<std::uint8_t> rank_;
};

// The positions' nodes grouped by their sets, groups in the order of their first position.
std::vector<NodeList> groups_by_root(const NodeList& nodes, UnionFind& sets) {
  std::vector<std::uint32_t> group_of_root(nodes.size(), kNotListed);
  std::vector<NodeList> groups;
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    // The reference points into group_of_root, not groups, so growing groups leaves it valid.
    // Nodes [7, 3, 9] with positions 0 and 2 joined give [7, 9] and [3].
    std::uint32_t& group = group_of_root[sets.find(i)];
    if (group == kNotListed) {
      group = static_cast<std::uint32_t>(groups.size());
      groups.emplace_back();
    }
    groups[group].push_back(nodes[i]);
  }
  return groups;
}

bool reads_on_demand(const storage::backend::GraphBackend& backend) {
  const auto& storage = backend.innermost().storage();
  return std::holds_alternative<std::shared_ptr<storage::backend::MappedGraph>>(storage) ||
         std::holds_alternative<storage::backend::DiskGraph>(storage);
}

// A check before every 1,048,576th step (the first included) of an on-demand read.
std::expected<void, std::string> spaced_check(std::uint32_t step, const StopConditions& stop) {
  if (step % detail::kEdgesPerStopCheck != 0) return {};
  return stop_check(stop);
}

// The core numbers by bucket-ordered peeling (Batagelj and Zaversnik), from each position's
// degree; `neighbors(i, at)` gives the neighbour list of position i at sequence place `at`,
// or a stop.
template <class Neighbors>
std::expected<std::vector<std::uint32_t>, std::string> peel(std::vector<std::uint32_t> degree, Neighbors&& neighbors) {
  // The lists must be symmetric, without repeats, and as long as the given degrees, since one
  // neighbour may lower a degree only once per peeled position.
  const std::uint32_t n = static_cast<std::uint32_t>(degree.size());
  if (n == 0) return degree;
  const std::uint32_t max_degree = *std::max_element(degree.begin(), degree.end());
  // After the running sums, block_start[d] is the first place in `order` of the positions with
  // degree d. Degrees [1, 2, 1] give [0, 0, 2, 3] and the order 0, 2, 1. The extra entries leave
  // room for index d + 1 at the greatest degree.
  std::vector<std::uint32_t> block_start(static_cast<std::size_t>(max_degree) + 2, 0);
  for (const std::uint32_t d : degree) ++block_start[d + 1];
  for (std::uint32_t d = 1; d < block_start.size(); ++d) block_start[d] += block_start[d - 1];
  std::vector<std::uint32_t> order(n);
  std::vector<std::uint32_t> place(n);
  {
    std::vector<std::uint32_t> fill(block_start.begin(), block_start.end() - 1);
    for (std::uint32_t v = 0; v < n; ++v) {
      place[v] = fill[degree[v]]++;
      order[place[v]] = v;
    }
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t v = order[i];
    // The list may be a view of a buffer that the next call overwrites, so it is used up within
    // this round.
    const auto listed = neighbors(v, i);
    if (!listed) return std::unexpected(listed.error());
    for (const std::uint32_t u : *listed) {
      // Neighbours already peeled, or level with v, keep their degree. This makes degree[v] final
      // once v is taken, and so its core number.
      if (degree[u] <= degree[v]) continue;
      const std::uint32_t du = degree[u];
      // u trades places with the first entry of its block, and the block then starts one place
      // later. That leaves u at the end of the block below, so `order` stays sorted by degree
      // without moving anything else.
      const std::uint32_t w = order[block_start[du]];
      if (w != u) {
        std::swap(order[place[u]], order[place[w]]);
        std::swap(place[u], place[w]);
      }
      ++block_start[du];
      --degree[u];
    }
  }
  return degree;
}

std::expected<std::vector<std::uint32_t>, std::string> materialised_cores(const dir_graph::DirGraph& graph,
                                                                          const NodeList& nodes,
                                                                          const ConnectionKeys& connection_types,
                                                                          const StopConditions& stop) {
  const auto view = build_scoped_adjacency_over(graph, nodes, connection_types, stop);
  if (!view) return std::unexpected(view.error());
  std::vector<std::uint32_t> degree(nodes.size());
  for (std::uint32_t i = 0; i < nodes.size(); ++i) degree[i] = static_cast<std::uint32_t>(view->neighbors.row(i).size());
  return peel(std::move(degree), [&](std::uint32_t v, std::uint32_t) {
    return std::expected<std::span<const std::uint32_t>, std::string>(view->neighbors.row(v));
  });
}

// Reads each list twice, once for its length and once when peeled, and keeps one at a time in
// `listed` instead of the whole adjacency.
std::expected<std::vector<std::uint32_t>, std::string> on_demand_cores(const dir_graph::DirGraph& graph,
                                                                       const NodeList& nodes,
                                                                       const ConnectionKeys& connection_types,
                                                                       const StopConditions& stop) {
  const DedupNeighborSource source(graph, nodes, connection_types);
  std::vector<std::uint32_t> listed;
  std::vector<std::uint32_t> degree(nodes.size());
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    if (auto checked = spaced_check(i, stop); !checked) return std::unexpected(std::move(checked.error()));
    source.neighbors_deduped(i, listed);
    degree[i] = static_cast<std::uint32_t>(listed.size());
  }
  return peel(std::move(degree),
              [&](std::uint32_t v, std::uint32_t at) -> std::expected<std::span<const std::uint32_t>, std::string> {
                // The check counts sequence places, not positions: peeling takes v in degree
                // order, so multiples of the interval in v would come at uneven times.
                if (auto checked = spaced_check(at, stop); !checked) return std::unexpected(std::move(checked.error()));
                source.neighbors_deduped(v, listed);
                return std::span<const std::uint32_t>(listed);
              });
}

// An empty list passes, so a node without prerequisites is ready with count 0.
bool all_done(const NodeList& prerequisites, const NodeSet& done) {
  return std::all_of(prerequisites.begin(), prerequisites.end(), [&](std::uint32_t node) { return done.contains(node); });
}

}  // namespace

std::expected<std::vector<NodeList>, std::string> weakly_connected_components_scoped(
    const dir_graph::DirGraph& graph, const NodeTypeNames& node_types, const ConnectionKeys& connection_types,
    const StopConditions& stop) {
  const auto query = graph.backend.begin_query();
  const NodeList nodes = scoped_universe(graph, node_types, connection_types);
  if (nodes.empty()) return std::vector<NodeList>{};
  const auto positions = position_map(graph.backend.node_slot_bound(), nodes);
  UnionFind sets(static_cast<std::uint32_t>(nodes.size()));
  // Walked here rather than through walk_qualifying_edges: its second call per edge costs a
  // fifth of this loop.
  std::uint64_t walked = 0;
  // The callback can only return a bool, so a stop's error leaves through this variable; it starts
  // as success, which is what a full walk leaves.
  std::expected<void, std::string> outcome;
  storage::backend::walk_live_edge_ends(graph.backend, [&](const storage::backend::LiveEdgeEnds& edge) {
    // Edges of other types count too, so a narrow type filter can't delay the check.
    if (++walked % detail::kEdgesPerStopCheck == 0) {
      outcome = stop_check(stop);
      if (!outcome) return false;
    }
    if (!connection_allowed(connection_types, edge.conn_type)) return true;
    const std::uint32_t a = positions[edge.source];
    const std::uint32_t b = positions[edge.target];
    // An edge with an end outside the scope joins nothing: two scoped nodes linked only through an
    // unscoped one end up in different components.
    if (a != kNotListed && b != kNotListed) sets.unite(a, b);
    return true;
  });
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  std::vector<NodeList> groups = groups_by_root(nodes, sets);
  std::stable_sort(groups.begin(), groups.end(),
                   [](const NodeList& a, const NodeList& b) { return a.size() > b.size(); });
  return groups;
}

std::expected<std::vector<NodeCount>, std::string> coreness_scoped(const dir_graph::DirGraph& graph,
                                                                   const NodeTypeNames& node_types,
                                                                   const ConnectionKeys& connection_types,
                                                                   const StopConditions& stop) {
  const auto query = graph.backend.begin_query();
  const NodeList nodes = scoped_universe(graph, node_types, connection_types);
  auto cores = reads_on_demand(graph.backend) ? on_demand_cores(graph, nodes, connection_types, stop)
                         : materialised_cores(graph, nodes, connection_types, stop);
  if (!cores) return std::unexpected(std::move(cores.error()));
  std::vector<NodeCount> result;
  result.reserve(nodes.size());
  for (std::uint32_t i = 0; i < nodes.size(); ++i) result.push_back({nodes[i], (*cores)[i]});
  return result;
}

std::expected<std::vector<NodeCount>, std::string> ready_set_scoped(const dir_graph::DirGraph& graph,
                                                                    const NodeTypeNames& node_types,
                                                                    const ConnectionKeys& connection_types,
                                                                    const NodeSet& done, const StopConditions& stop) {
  const auto query = graph.backend.begin_query();
  // The connection types are withheld here on purpose of scope: passing them would reduce an
  // unnamed scope to edge endpoints and lose nodes that have no prerequisites at all.
  const NodeList nodes = scoped_universe(graph, node_types, std::nullopt);
  std::vector<NodeCount> ready;
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    if (i % 65'536 == 0) {
      if (auto checked = stop_check(stop); !checked) return std::unexpected(std::move(checked.error()));
    }
    if (done.contains(nodes[i])) continue;
    const NodeList prerequisites = filtered_neighbors_outgoing(graph, nodes[i], connection_types);
    // Prerequisites are tested against `done` alone, even when they lie outside the named types. A
    // node leading to 4 and 6 is held back while only 4 is done, and is listed with count 2 once
    // both are.
    if (all_done(prerequisites, done)) ready.push_back({nodes[i], prerequisites.size()});
  }
  return ready;
}

}  // namespace ombrel::graph::algorithms
