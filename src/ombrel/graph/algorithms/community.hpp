#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ombrel/graph/algorithms/graph_algorithms.hpp"

namespace ombrel::graph::algorithms {

// The node list of a structural scope. With node-type names, the nodes of each named type in
// type-index order, type after type (names without nodes add none; the keys only filter
// edges later); else, with connection-type keys, every endpoint of an edge of one of those
// types once, in ascending node index; else every live node in storage order.
NodeList scoped_universe(const dir_graph::DirGraph& graph, const std::optional<std::vector<std::string>>& node_types,
                         const ConnectionKeys& connection_types);

// The undirected neighbour lists of a node list, each read from the storage when asked instead
// of held: for storages on which holding all lists costs too much memory. Borrows the graph,
// which must outlive it; one instance serves one thread.
class DedupNeighborSource {
 public:
  DedupNeighborSource(const dir_graph::DirGraph& graph, NodeList nodes, ConnectionKeys connection_types);

  const NodeList& nodes() const { return nodes_; }
  // Fills `out` (emptied first, its memory kept for the next call) with the positions of the
  // listed nodes that share an allowed edge with the node at `position`, itself left out,
  // ascending and without repeats: build_scoped_adjacency_over's list for that position.
  void neighbors_deduped(std::uint32_t position, std::vector<std::uint32_t>& out) const;

 private:
  const dir_graph::DirGraph& graph_;
  NodeList nodes_;
  std::vector<std::uint32_t> positions_;  // position map of nodes_
  ConnectionKeys connection_types_;
};

// --- Community detection: the graph as a weighted undirected graph, its partitions and their
// modularity. A weight property name reads edge weights through edge_weight (every edge weighs
// 1.0 without one); connection-type names keep edges of those types only. ---

// One entry of a weighted neighbour list.
struct WeightedNeighbor {
  std::uint32_t neighbor;
  double weight;
  friend bool operator==(const WeightedNeighbor&, const WeightedNeighbor&) = default;
};

// A weighted undirected graph over positions 0 .. n - 1, all lists in one array: row i is
// entries[offsets[i] .. offsets[i + 1]), sorted by neighbour with one entry per neighbour
// (parallel edges and both directions summed), a self-loop of weight w as (i, 2w). The total
// weight m counts each edge once, so all entries add up to 2m. Aggregated levels keep the m of
// the first level.
struct MaterializedAdj {
  std::vector<std::size_t> offsets{0};  // n + 1 entries
  std::vector<WeightedNeighbor> entries;
  double total_weight = 0.0;

  std::uint32_t node_count() const { return static_cast<std::uint32_t>(offsets.size() - 1); }
  std::span<const WeightedNeighbor> row(std::uint32_t i) const {
    return std::span<const WeightedNeighbor>(entries).subspan(offsets[i], offsets[i + 1] - offsets[i]);
  }
};

// A node list and its weighted lists.
struct WeightedAdjacency {
  NodeList nodes;
  MaterializedAdj adjacency;
};

// The live nodes in storage order (only the members of `node_set`, which may be null: the
// whole graph) joined by every live edge of an allowed type between two of them.
WeightedAdjacency build_weighted_adjacency(const dir_graph::DirGraph& graph,
                                           const std::optional<std::string>& weight_property,
                                           const ConnectionNames& connection_types, const NodeSet* node_set);

// Every live node's weighted list read from the storage when asked instead of held, for
// storages on which holding them costs too much memory. Borrows the graph, which must outlive
// it; one instance serves one thread.
class CsrSource {
 public:
  // Walks every live edge once for the total weight.
  CsrSource(const dir_graph::DirGraph& graph, std::optional<std::string> weight_property,
            const ConnectionNames& connection_types);

  const NodeList& nodes() const { return nodes_; }
  std::uint32_t node_count() const { return static_cast<std::uint32_t>(nodes_.size()); }
  double total_weight() const { return total_weight_; }
  // Fills `out` (emptied first, its memory kept for the next call) with the list of the node
  // at `position`: its outgoing then incoming edges of an allowed type, merged into the entries
  // build_weighted_adjacency gives that position. Without a weight property and with at most
  // one connection type the peers are read without edge records.
  void neighbors(std::uint32_t position, std::vector<WeightedNeighbor>& out) const;

 private:
  const dir_graph::DirGraph& graph_;
  NodeList nodes_;
  std::vector<std::uint32_t> positions_;  // position map of nodes_
  ConnectionKeys connection_types_;
  std::optional<storage::InternedKey> weight_key_;
  bool unweighted_;                              // peers without edge records
  std::optional<storage::InternedKey> single_type_;  // the one type of the unweighted form
  double total_weight_ = 0.0;
};

// One community number per position.
using Communities = std::vector<std::uint32_t>;

// A partition renumbered 0, 1, ... in order of first appearance from position 0 upward.
struct DenseCommunities {
  Communities assignment;
  std::uint32_t count = 0;
};
DenseCommunities renumber_communities(std::span<const std::uint32_t> assignment);

// A node's community.
struct NodeCommunity {
  std::uint32_t node;
  std::uint32_t community;
  friend bool operator==(const NodeCommunity&, const NodeCommunity&) = default;
};

// What every community detection returns: the final community of each listed node in list
// order, the partition of every level of a hierarchy (none for label propagation), the number
// of final communities and the final partition's modularity (resolution 1).
struct CommunityResult {
  std::vector<NodeCommunity> assignments;
  std::vector<std::vector<NodeCommunity>> levels;
  std::uint32_t num_communities = 0;
  double modularity = 0.0;
};

// A community detection's result, or algorithm_timeout_err() when a stop check failed.
using CommunityRun = std::expected<CommunityResult, std::string>;

// The result of the levels (at least one, each one number per position of `nodes`), the last
// being the final partition, whose modularity uses the weights and types given.
CommunityResult build_community_result(const dir_graph::DirGraph& graph, const NodeList& nodes,
                                       const std::vector<Communities>& levels,
                                       const std::optional<std::string>& weight_property,
                                       const ConnectionNames& connection_types);
// The result of labels (one per position): renumbered by first appearance, no levels, the
// modularity with every edge weighing 1.0.
CommunityResult label_prop_result(const dir_graph::DirGraph& graph, const NodeList& nodes,
                                  std::span<const std::uint32_t> labels, const ConnectionNames& connection_types);

// Local moving: every node, in order, joins the neighbouring community of the highest positive
// gain in modularity at `resolution` (the first met among equal gains), in passes until none
// moves, 100 at most. Starts from `initial` (may be null: every node alone; else one number
// below the node count per node). Runs the stop check before every pass; a failure gives its
// text.
[[nodiscard]] std::expected<Communities, std::string> local_move(const MaterializedAdj& graph,
                                                                 const Communities* initial,
                                                                 const StopConditions& stop, double resolution);
// local_move over the lists of a source, every node starting alone.
[[nodiscard]] std::expected<Communities, std::string> local_move(const CsrSource& graph, const StopConditions& stop,
                                                                 double resolution);

// The next level of a multilevel detection: one node per community of `assignment` (dense,
// `count` communities), joined by the summed weights between communities, the weight inside a
// community as its self entry with every inner edge counted from both ends.
MaterializedAdj aggregate_graph(const MaterializedAdj& graph, std::span<const std::uint32_t> assignment,
                                std::uint32_t count);
MaterializedAdj aggregate_graph(const CsrSource& graph, std::span<const std::uint32_t> assignment,
                                std::uint32_t count);

// Multilevel community detection over the live nodes (only the members of `node_set`, which
// may be null), deterministic: local moving then aggregation, level after level, while the
// number of communities falls. The first level is held in memory when a node set is given or
// the storage is neither mapped nor disk, else read on demand (CsrSource). Every recorded
// level numbers its communities by first appearance in the node list.
[[nodiscard]] CommunityRun louvain_levels(const dir_graph::DirGraph& graph, double resolution,
                                          const std::optional<std::string>& weight_property,
                                          const ConnectionNames& connection_types, const NodeSet* node_set,
                                          const StopConditions& stop);
// louvain_levels with each community split into its connected parts before aggregation, the
// parts starting the next level inside their community.
[[nodiscard]] CommunityRun leiden_levels(const dir_graph::DirGraph& graph, double resolution,
                                         const std::optional<std::string>& weight_property,
                                         const ConnectionNames& connection_types, const NodeSet* node_set,
                                         const StopConditions& stop);

// Label propagation over the live nodes (only the members of `node_set`, which may be null) as
// a simple undirected graph: each node in order takes the label most common among its
// neighbours (the first met among equal counts), until no label changes or after
// `max_iterations` iterations. Runs the stop check before every iteration.
[[nodiscard]] CommunityRun propagate_labels(const dir_graph::DirGraph& graph, std::uint64_t max_iterations,
                                            const ConnectionNames& connection_types, const NodeSet* node_set,
                                            const StopConditions& stop);

}  // namespace ombrel::graph::algorithms
