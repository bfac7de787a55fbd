#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "ombrel/graph/algorithms/graph_algorithms.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph

// Unweighted shortest paths (fewest edges) between two nodes: one path by a bidirectional
// breadth-first search, or every shortest path by a layered search. Paths are node lists; the
// callers find the edges between consecutive nodes themselves. Every search only reads the
// graph, runs on the calling thread and tests its stop conditions after every 1000th expanded
// node; a stopped search answers as if no path existed, and reporting the stop is the caller's.
namespace ombrel::graph::algorithms {

// Which edges a search follows from a node.
enum class PathDirection : std::uint8_t {
  kBoth = 0,      // edges in either direction, as an undirected graph
  kOutgoing = 1,  // from source toward target along edge direction
  kIncoming = 2,  // against edge direction
};

struct PathOptions {
  std::optional<std::vector<std::string>> connection_types;  // none: every type
  // None: any node. Otherwise every node of the path but the two endpoints has one of these
  // types; an empty list admits no intermediate node.
  std::optional<std::vector<std::string>> node_types;
  StopConditions stop;
  PathDirection direction = PathDirection::kBoth;
};

struct PathResult {
  NodeList path;          // source first, target last
  std::uint32_t cost = 0;  // edges: path length minus one
  friend bool operator==(const PathResult&, const PathResult&) = default;
};

// At most this many paths come from the all-paths search.
inline constexpr std::size_t kMaxShortestPaths = 256;

// One shortest path under `options`, in a storage query scope; none when there is none or the
// search was stopped. Source equal to target is the path [source] of cost 0.
std::optional<PathResult> shortest_path(const dir_graph::DirGraph& graph, std::uint32_t source, std::uint32_t target,
                                        const PathOptions& options);
// The cost of shortest_path; 0 without a search when source equals target.
std::optional<std::uint32_t> shortest_path_cost_with(const dir_graph::DirGraph& graph, std::uint32_t source,
                                                     std::uint32_t target, const PathOptions& options);
// Every shortest path following edge direction, in a storage query scope (see
// all_shortest_paths_impl).
std::vector<PathResult> all_shortest_paths_directed(const dir_graph::DirGraph& graph, std::uint32_t source,
                                                    std::uint32_t target,
                                                    const std::optional<std::vector<std::string>>& connection_types,
                                                    const StopConditions& stop);
// Every shortest path, at most kMaxShortestPaths, the most recently recorded predecessor
// followed first; empty when the target is unreachable or the search was stopped. `directed`
// false follows edges both ways. A directed search lists a node once per parallel edge, so
// it may give the same node list more than once. The caller holds the storage query scope.
std::vector<PathResult> all_shortest_paths_impl(const dir_graph::DirGraph& graph, std::uint32_t source,
                                                std::uint32_t target,
                                                const std::optional<std::vector<std::string>>& connection_types,
                                                const StopConditions& stop, bool directed);

// The keys of the node types an intermediate node may have.
using NodeTypeKeys = std::unordered_set<storage::InternedKey, storage::InternedKeyHash>;

// The node list of a bidirectional search (no query scope of its own): the shorter frontier
// grows, the forward one on a tie, and the first node both sides reach is the meeting. With
// `node_types` (may be null: any node), a node between the endpoints must have one of them.

std::optional<NodeList> bidirectional_path(const dir_graph::DirGraph& graph, std::uint32_t source,
                                           std::uint32_t target, const ConnectionKeys& keys,
                                           const NodeTypeKeys* node_types,
                                           PathDirection direction, const StopConditions& stop);

// Replaces `out` with the neighbour entries of `node` one step along `direction`: with keys,
// both ways as filtered_neighbors_undirected, outgoing as filtered_neighbors_outgoing, incoming
// the sources of the matching incoming edges one per edge; without keys the storage's
// neighbours (one per edge when directed). A neighbour may be listed more than once.
void expand_neighbors_into(const dir_graph::DirGraph& graph, std::uint32_t node, PathDirection direction,
                           const ConnectionKeys& keys, NodeList& out);
// The neighbours of `node` over edges of an allowed type in both directions, ascending and
// without repeats; a self-loop lists the node itself.
NodeList filtered_neighbors_undirected(const dir_graph::DirGraph& graph, std::uint32_t node,
                                       const ConnectionKeys& keys);

}  // namespace ombrel::graph::algorithms
