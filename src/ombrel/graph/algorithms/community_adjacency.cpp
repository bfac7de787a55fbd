/*
 * Turns stored edges into weighted undirected neighbour lists, either all at once in one array or
 * one row at a time from storage. Both ways record an edge at each of its ends and pass the row
 * through merge_row, which is what makes their rows agree. The total weight is summed separately,
 * once per edge, and so is half the sum of all entries.
 */
#include <algorithm>

#include "ombrel/graph/algorithms/community.hpp"
#include "ombrel/graph/algorithms/detail/weighted_edges.hpp"
#include "ombrel/graph/algorithms/node_set.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::algorithms {
namespace {

using storage::Direction;

// Sorts `row` by neighbour, then weight, and sums the entries of each neighbour into one:
// sorting by weight too makes the sums independent of the order the entries came in.
// Returns the merged length; the entries past it are left over.
std::size_t merge_row(std::span<WeightedNeighbor> row) {
  std::sort(row.begin(), row.end(), [](const WeightedNeighbor& a, const WeightedNeighbor& b) {
    return a.neighbor != b.neighbor ? a.neighbor < b.neighbor : a.weight < b.weight;
  });
  // Merges in place: `kept` never passes `i`, so no unread entry is overwritten. Entries (2, 1),
  // (1, 0.5), (2, 3) sort to (1, 0.5), (2, 1), (2, 3) and merge to (1, 0.5), (2, 4), returning 2.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (kept > 0 && row[kept - 1].neighbor == row[i].neighbor) {
      row[kept - 1].weight += row[i].weight;
    } else {
      row[kept++] = row[i];
    }
  }
  return kept;
}

// One edge by the positions of its ends in the node list, not by node indices.
struct WeightedPair {
  std::uint32_t source;
  std::uint32_t target;
  double weight;
};

// Both ends' entries of every pair, each row merged.
MaterializedAdj merged_lists(std::uint32_t n, const std::vector<WeightedPair>& pairs, double total_weight) {
  // Example with two nodes, an edge 0-1 of weight 3 and a self-loop on 1 of weight 2: the offsets
  // become 0, 1, 4, row 1 holds (0, 3), (1, 2), (1, 2) and merges to (0, 3), (1, 4). All entries
  // add up to 10, twice the total of 5.
  MaterializedAdj adjacency;
  adjacency.total_weight = total_weight;
  adjacency.offsets.assign(n + std::size_t{1}, 0);
  // Counts go one slot to the right, so the running sum below turns offsets[i] into the start of
  // row i. A self-loop counts twice in its row.
  for (const WeightedPair& pair : pairs) {
    ++adjacency.offsets[pair.source + 1];
    ++adjacency.offsets[pair.target + 1];
  }
  for (std::uint32_t i = 0; i < n; ++i) adjacency.offsets[i + 1] += adjacency.offsets[i];
  adjacency.entries.resize(adjacency.offsets[n]);
  // A separate write cursor per row; the offsets themselves must stay intact for the merge pass.
  std::vector<std::size_t> fill(adjacency.offsets.begin(), adjacency.offsets.end() - 1);
  for (const WeightedPair& pair : pairs) {
    adjacency.entries[fill[pair.source]++] = {pair.target, pair.weight};
    adjacency.entries[fill[pair.target]++] = {pair.source, pair.weight};
  }
  // Closes the gaps that merging leaves. `kept` is never beyond the old start of row i, so rows
  // only move towards the front and later rows are still unread.
  std::size_t kept = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::span<WeightedNeighbor> row(adjacency.entries.data() + adjacency.offsets[i],
                                          adjacency.offsets[i + 1] - adjacency.offsets[i]);
    const std::size_t merged = merge_row(row);
    std::copy_n(row.begin(), merged, adjacency.entries.begin() + static_cast<std::ptrdiff_t>(kept));
    // Set only after row i has been located, and offsets[i + 1] still holds its old value for the
    // next round.
    adjacency.offsets[i] = kept;
    kept += merged;
  }
  adjacency.offsets[n] = kept;
  adjacency.entries.resize(kept);
  return adjacency;
}

}  // namespace

WeightedAdjacency build_weighted_adjacency(const dir_graph::DirGraph& graph,
                                           const std::optional<std::string>& weight_property,
                                           const ConnectionNames& connection_types, const NodeSet* node_set) {
  NodeList nodes = scoped_node_set(graph, node_set);
  const auto positions = position_map(graph.backend.node_slot_bound(), nodes);
  std::vector<WeightedPair> pairs;
  pairs.reserve(graph.backend.edge_count());
  double total = 0.0;
  detail::walk_weighted_edges(graph, detail::weight_key_of(weight_property), connection_keys_of(connection_types),
                              [&](std::uint32_t source, std::uint32_t target, double weight) {
                                const std::uint32_t from = positions[source];
                                const std::uint32_t to = positions[target];
                                // Leaving before the sum keeps the total in step with the pairs:
                                // an edge with one end out of scope adds to neither.
                                if (from == kNotListed || to == kNotListed) return;
                                pairs.push_back({from, to, weight});
                                total += weight;
                              });
  // Taken first, because `nodes` is moved from in the return statement before merged_lists is
  // called.
  const auto n = static_cast<std::uint32_t>(nodes.size());
  return WeightedAdjacency{std::move(nodes), merged_lists(n, pairs, total)};
}

// `unweighted_` is computed from the weight key and the connection types, so both members must
// stay declared before it.
CsrSource::CsrSource(const dir_graph::DirGraph& graph, std::optional<std::string> weight_property,
                     const ConnectionNames& connection_types)
    : graph_(graph),
      nodes_(scoped_node_set(graph, nullptr)),
      positions_(position_map(graph.backend.node_slot_bound(), nodes_)),
      connection_types_(connection_keys_of(connection_types)),
      weight_key_(detail::weight_key_of(weight_property)),
      unweighted_(!weight_key_ && (!connection_types_ || connection_types_->size() == 1)) {
  // Left empty when every type is allowed, which then means no filter in the peer lookup.
  if (unweighted_ && connection_types_) single_type_ = connection_types_->front();
  detail::walk_weighted_edges(graph, weight_key_, connection_types_,
                              [&](std::uint32_t, std::uint32_t, double weight) { total_weight_ += weight; });
}

void CsrSource::neighbors(std::uint32_t position, std::vector<WeightedNeighbor>& out) const {
  out.clear();
  const std::uint32_t node = nodes_[position];
  // Reading both directions makes the list undirected; a self-loop met in each of them merges to
  // twice its weight.
  for (const Direction direction : {Direction::Outgoing, Direction::Incoming}) {
    if (unweighted_) {
      for (const auto& [peer, edge] : graph_.backend.iter_peers_filtered(node, direction, single_type_)) {
        // No check for unlisted peers is needed, as `nodes_` holds every live node.
        out.push_back({positions_[peer], 1.0});
      }
      continue;
    }
    for (const storage::GraphEdgeRef& edge : graph_.backend.edges_directed(node, direction)) {
      if (!connection_allowed(connection_types_, edge.conn_type)) continue;
      const std::uint32_t peer = direction == Direction::Outgoing ? edge.target : edge.source;
      // The edge record is fetched only when there is a weight to read from it.
      out.push_back({positions_[peer], weight_key_ ? detail::record_weight(*edge.record(), weight_key_) : 1.0});
    }
  }
  // merge_row finishes before the resize, which then cuts off the leftover entries.
  out.resize(merge_row(out));
}

}  // namespace ombrel::graph::algorithms
