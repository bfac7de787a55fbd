/*
 * Collects the nodes that lie within a number of walked edges of the entry points, breadth first.
 * Each round replaces the frontier with its unseen neighbours, and one visited set is shared by
 * all rounds. The reached nodes are then filtered by type, turned into hits without signature or
 * score, and sorted by id.
 */
#include <algorithm>
#include <unordered_set>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/explore/detail/phases.hpp"
#include "ombrel/graph/storage/node_view.hpp"

namespace ombrel::graph::explore::detail {
namespace {

using storage::Direction;
using storage::InternedKey;

bool is_walked(InternedKey conn_type) {
  return std::ranges::any_of(kWalkedTypes,
                             [&](std::string_view name) { return InternedKey::from_name(name) == conn_type; });
}

bool is_entry_type(std::string_view type) { return std::ranges::find(kEntryTypes, type) != std::end(kEntryTypes); }

// The nodes one walked edge away from `frontier` that `visited` does not hold yet, added to it.
std::vector<std::uint32_t> next_frontier(const storage::backend::GraphBackend& backend,
                                         const std::vector<std::uint32_t>& frontier,
                                         std::unordered_set<std::uint32_t>& visited) {
  std::vector<std::uint32_t> next;
  for (const std::uint32_t node : frontier) {
    for (const Direction direction : {Direction::Outgoing, Direction::Incoming}) {
      for (const auto& edge : backend.edges_directed(node, direction)) {
        if (!is_walked(edge.conn_type)) continue;
        const std::uint32_t other = direction == Direction::Outgoing ? edge.target : edge.source;
        // The insert both tests and marks the node, so one joined to the frontier by several
        // edges, or by a self-loop, is queued at most once.
        if (visited.insert(other).second) next.push_back(other);
      }
    }
  }
  return next;
}

}  // namespace

std::vector<Hit> traverse(const dir_graph::DirGraph& graph, const std::vector<Hit>& entry_points,
                          std::uint64_t max_depth) {
  if (max_depth == 0) return {};
  const auto scope = graph.backend.begin_query();
  std::vector<std::uint32_t> frontier;
  for (const Hit& hit : entry_points) frontier.push_back(hit.node);
  // Seeding the set with the entry points keeps them out of the result, even when two of them are
  // linked.
  std::unordered_set<std::uint32_t> visited(frontier.begin(), frontier.end());
  std::vector<std::uint32_t> reached;  // in visiting order
  // For a chain A-B-C entered at A, depth 1 reaches B and depth 2 adds C. A round that finds
  // nothing ends the walk early.
  for (std::uint64_t depth = 0; depth < max_depth && !frontier.empty(); ++depth) {
    frontier = next_frontier(graph.backend, frontier, visited);
    reached.insert(reached.end(), frontier.begin(), frontier.end());
  }
  std::vector<Hit> related;
  for (const std::uint32_t node : reached) {
    const auto view = graph.backend.node_view(node);
    if (!view) continue;
    const auto type = graph.backend.node_type_of(node);
    const auto name = type ? graph.interner.try_resolve(*type) : std::nullopt;
    // The type filter comes after the walk, so nodes of other types still serve as bridges to
    // those behind them.
    if (!name || !is_entry_type(*name)) continue;
    related.push_back(hit_from_view(node, *name, *view, false));
  }
  std::ranges::stable_sort(related, {}, &Hit::id);
  return related;
}

}  // namespace ombrel::graph::explore::detail
