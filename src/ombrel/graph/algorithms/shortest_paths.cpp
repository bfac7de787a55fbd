/*
 * Finds shortest paths by breadth-first search, counting each edge as one step. A single path
 * comes from two searches that grow towards each other from both ends and join at the first node
 * both have reached. All paths come from one search that records each predecessor on a shortest
 * route, followed by a walk back from the target. Both report a stopped search in the same way as
 * a missing path, so a caller cannot tell them apart from the result.
 */
#include "ombrel/graph/algorithms/shortest_paths.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::algorithms {
namespace {

using storage::Direction;

constexpr std::uint32_t kStopCheckEvery = 1000;

// Runs the stop check on every kStopCheckEvery-th expanded node; false once it fails.
bool keeps_running(std::uint32_t& expanded, const StopConditions& stop) {
  // The count runs across the whole search, so one that expands fewer than 1000 nodes makes no
  // stop check.
  ++expanded;
  return expanded % kStopCheckEvery != 0 || stop_check(stop).has_value();
}

// The backward side starts at the target and has to follow edges against the direction of the
// path.
PathDirection reversed(PathDirection direction) {
  switch (direction) {
    case PathDirection::kOutgoing: return PathDirection::kIncoming;
    case PathDirection::kIncoming: return PathDirection::kOutgoing;
    case PathDirection::kBoth: break;
  }
  return PathDirection::kBoth;
}

// Appends without clearing or removing repeats; filtered_neighbors_undirected relies on this to
// add to its outgoing targets.
void sources_of_incoming(const dir_graph::DirGraph& graph, std::uint32_t node, const ConnectionKeys& keys,
                         NodeList& out) {
  for (const storage::GraphEdgeRef& edge : graph.backend.edges_directed(node, Direction::Incoming)) {
    if (connection_allowed(keys, edge.conn_type)) out.push_back(edge.source);
  }
}

void append_neighbors(storage::GraphNeighbors neighbors, NodeList& out) {
  for (const std::uint32_t neighbor : neighbors) out.push_back(neighbor);
}

// One side of the bidirectional search: each reached node with its parent and depth.
struct SearchSide {
  struct Reached {
    std::uint32_t parent;
    std::uint32_t depth;
  };
  std::unordered_map<std::uint32_t, Reached> reached;
  NodeList frontier;
  PathDirection direction;

  // The start is its own parent, which is the mark append_chain ends on.
  SearchSide(std::uint32_t start, PathDirection way) : reached{{start, {start, 0}}}, frontier{start}, direction(way) {}

  // Appends the parents from `node` up to and including the side's start.
  void append_chain(std::uint32_t node, NodeList& out) const {
    // `node` itself is left out and must have been reached by this side. With 7 reached from 4 and
    // 4 from the start 1, the call for 7 appends 4, 1.
    for (std::uint32_t at = node;;) {
      const std::uint32_t parent = reached.at(at).parent;
      if (parent == at) return;
      out.push_back(parent);
      at = parent;
    }
  }
};

// A node type's key stands for its name: keys are the names' hashes.
bool admitted(const dir_graph::DirGraph& graph, std::uint32_t node, const NodeTypeKeys& types) {
  const auto type = graph.backend.node_type_of(node);
  return type && types.contains(*type);
}

// Both chains run away from the meeting node, so only the forward one is reversed. Meeting at 5
// with forward parents 3, 1 and backward parent 9 gives {5, 3, 1}, then {1, 3, 5}, then {1, 3, 5,
// 9}.
NodeList joined_at(const SearchSide& forward, const SearchSide& backward, std::uint32_t meeting) {
  NodeList path{meeting};
  forward.append_chain(meeting, path);
  std::reverse(path.begin(), path.end());
  backward.append_chain(meeting, path);
  return path;
}

}  // namespace

NodeList filtered_neighbors_undirected(const dir_graph::DirGraph& graph, std::uint32_t node,
                                       const ConnectionKeys& keys) {
  NodeList neighbors;
  if (keys) {
    for (const storage::GraphEdgeRef& edge : graph.backend.edges_directed(node, Direction::Outgoing)) {
      if (connection_allowed(keys, edge.conn_type)) neighbors.push_back(edge.target);
    }
    sources_of_incoming(graph, node, keys, neighbors);
  } else {
    append_neighbors(graph.backend.neighbors_undirected(node), neighbors);
  }
  // Parallel or opposite edges would list a neighbour twice; all_shortest_paths_impl would then
  // note the same predecessor twice and return the same path twice.
  std::sort(neighbors.begin(), neighbors.end());
  neighbors.erase(std::unique(neighbors.begin(), neighbors.end()), neighbors.end());
  return neighbors;
}

void expand_neighbors_into(const dir_graph::DirGraph& graph, std::uint32_t node, PathDirection direction,
                           const ConnectionKeys& keys, NodeList& out) {
  // Needed because the helpers below append, and the caller reuses one buffer for every node.
  out.clear();
  switch (direction) {
    case PathDirection::kBoth:
      if (keys) {
        out = filtered_neighbors_undirected(graph, node, keys);
      } else {
        append_neighbors(graph.backend.neighbors_undirected(node), out);
      }
      return;
    case PathDirection::kOutgoing:
      if (keys) {
        out = filtered_neighbors_outgoing(graph, node, keys);
      } else {
        append_neighbors(graph.backend.neighbors_directed(node, Direction::Outgoing), out);
      }
      return;
    case PathDirection::kIncoming:
      if (keys) {
        sources_of_incoming(graph, node, keys, out);
      } else {
        append_neighbors(graph.backend.neighbors_directed(node, Direction::Incoming), out);
      }
      return;
  }
}

std::optional<NodeList> bidirectional_path(const dir_graph::DirGraph& graph, std::uint32_t source,
                                           std::uint32_t target, const ConnectionKeys& keys,
                                           const NodeTypeKeys* node_types,
                                           PathDirection direction, const StopConditions& stop) {
  // Holds whatever the filters say: neither the types nor the stop conditions are looked at.
  if (source == target) return NodeList{source};
  SearchSide forward(source, direction);
  SearchSide backward(target, reversed(direction));
  std::uint32_t expanded = 0;
  NodeList neighbors;
  NodeList next;
  for (;;) {
    // Growing the smaller frontier keeps the number of expanded nodes down; a tie goes to the
    // forward side.
    const bool forward_turn = forward.frontier.size() <= backward.frontier.size();
    SearchSide& side = forward_turn ? forward : backward;
    const SearchSide& other = forward_turn ? backward : forward;
    next.clear();
    for (const std::uint32_t node : side.frontier) {
      if (!keeps_running(expanded, stop)) return std::nullopt;
      const std::uint32_t depth = side.reached.at(node).depth;
      expand_neighbors_into(graph, node, side.direction, keys, neighbors);
      for (const std::uint32_t neighbor : neighbors) {
        if (side.reached.contains(neighbor)) continue;
        // The two ends are exempt from the type filter, which restricts only the nodes between
        // them.
        if (neighbor != source && neighbor != target && node_types != nullptr &&
            !admitted(graph, neighbor, *node_types)) {
          continue;
        }
        // Recorded before the meeting test, since joined_at looks the node up on both sides.
        side.reached.emplace(neighbor, SearchSide::Reached{node, depth + 1});
        // The first meeting is a shortest path because a side finishes its whole level before the
        // turn can change. With 2 and 1 levels done and no meeting, each path is longer than 3
        // steps, and this one has 4.
        if (other.reached.contains(neighbor)) return joined_at(forward, backward, neighbor);
        next.push_back(neighbor);
      }
    }
    std::swap(side.frontier, next);
    // This side has reached all it can without touching the other, so no path exists.
    if (side.frontier.empty()) return std::nullopt;
  }
}

std::optional<PathResult> shortest_path(const dir_graph::DirGraph& graph, std::uint32_t source, std::uint32_t target,
                                        const PathOptions& options) {
  // Lives until the return and so spans the whole search; bidirectional_path opens no query
  // itself.
  const auto scope = graph.backend.begin_query();
  std::optional<NodeTypeKeys> node_types;
  if (options.node_types) {
    // A list that is present but empty admits no node between the ends, so only a direct edge can
    // connect them; an absent list means no filter.
    node_types.emplace();
    for (const std::string& name : *options.node_types) node_types->insert(storage::InternedKey::from_name(name));
  }
  auto path = bidirectional_path(graph, source, target, connection_keys_of(options.connection_types),
                                 node_types ? &*node_types : nullptr, options.direction, options.stop);
  if (!path) return std::nullopt;
  // A found path holds at least the source, so the subtraction cannot wrap.
  const auto cost = static_cast<std::uint32_t>(path->size() - 1);
  return PathResult{std::move(*path), cost};
}

std::optional<std::uint32_t> shortest_path_cost_with(const dir_graph::DirGraph& graph, std::uint32_t source,
                                                     std::uint32_t target, const PathOptions& options) {
  if (source == target) return 0;
  const auto found = shortest_path(graph, source, target, options);
  if (!found) return std::nullopt;
  return found->cost;
}

std::vector<PathResult> all_shortest_paths_directed(const dir_graph::DirGraph& graph, std::uint32_t source,
                                                    std::uint32_t target,
                                                    const std::optional<std::vector<std::string>>& connection_types,
                                                    const StopConditions& stop) {
  const auto scope = graph.backend.begin_query();
  return all_shortest_paths_impl(graph, source, target, connection_types, stop, true);
}

std::vector<PathResult> all_shortest_paths_impl(const dir_graph::DirGraph& graph, std::uint32_t source,
                                                std::uint32_t target,
                                                const std::optional<std::vector<std::string>>& connection_types,
                                                const StopConditions& stop, bool directed) {
  // `directed` chooses between outgoing edges and both directions. Unlike its directed wrapper,
  // this function opens no query on the backend.
  if (source == target) return {PathResult{{source}, 0}};
  const ConnectionKeys keys = connection_keys_of(connection_types);
  std::unordered_map<std::uint32_t, std::uint32_t> distance{{source, 0}};
  std::unordered_map<std::uint32_t, NodeList> predecessors;
  NodeList frontier{source};
  NodeList next;
  std::uint32_t depth = 0;
  std::uint32_t expanded = 0;
  bool found = false;
  while (!frontier.empty() && !found) {
    ++depth;
    next.clear();
    for (const std::uint32_t node : frontier) {
      if (!keeps_running(expanded, stop)) return {};
      const NodeList neighbors = directed ? filtered_neighbors_outgoing(graph, node, keys)
                                          : filtered_neighbors_undirected(graph, node, keys);
      for (const std::uint32_t neighbor : neighbors) {
        const auto [at, fresh] = distance.try_emplace(neighbor, depth);
        if (fresh) {
          predecessors[neighbor] = {node};
          next.push_back(neighbor);
          // Does not leave the loop: the rest of the level must still be expanded, or other
          // equally short ways into the target would be missed.
          found = found || neighbor == target;
        } else if (at->second == depth) {
          predecessors[neighbor].push_back(node);
        }
      }
    }
    std::swap(frontier, next);
  }
  const auto reached = distance.find(target);
  if (reached == distance.end()) return {};
  const std::uint32_t cost = reached->second;
  std::vector<PathResult> paths;
  // Partial paths grow from the target back to the source. With edges 1-2, 1-3, 2-4 and 3-4 and
  // predecessors {2, 3} for 4, the last one pushed is followed first, giving {1, 3, 4} and then
  // {1, 2, 4}.
  std::vector<NodeList> stack{{target}};
  while (!stack.empty()) {
    NodeList partial = std::move(stack.back());
    stack.pop_back();
    // The number of paths can multiply with each level, so the walk ends at the cap and the
    // remaining ones are dropped without notice.
    if (paths.size() >= kMaxShortestPaths) break;
    if (partial.back() == source) {
      std::reverse(partial.begin(), partial.end());
      paths.push_back(PathResult{std::move(partial), cost});
      continue;
    }
    // The lookup cannot fail: each reached node except the source has a predecessor one level
    // nearer, so every walk ends at the source.
    for (const std::uint32_t parent : predecessors.at(partial.back())) {
      NodeList extended = partial;
      extended.push_back(parent);
      stack.push_back(std::move(extended));
    }
  }
  return paths;
}

}  // namespace ombrel::graph::algorithms
