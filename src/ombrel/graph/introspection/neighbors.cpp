/*
 * Counts how the nodes of one type are connected, grouped by connection type and peer type,
 * separately for each direction. An entry point looks the type up, tallies edges by interned key
 * into one PeerTally shared by all the nodes it walks, and resolves keys to strings only when the
 * tallies become lists. The tallies are hash maps without a dependable order, so the lists are
 * sorted last. The exact and sampled walks differ in how many nodes they visit, in the scale
 * applied and in the sort.
 */
#include "ombrel/graph/introspection/neighbors.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::introspection {

using storage::Direction;
using storage::InternedKey;

namespace {

// (connection type, peer type) by key.
struct PeerKey {
  InternedKey conn;
  InternedKey peer;
  friend bool operator==(const PeerKey&, const PeerKey&) = default;
};
// The rotation makes the mix depend on which key is which: with a plain xor, (a, b) and (b, a)
// would collide, and any pair of equal keys would hash to 0.
struct PeerKeyHash {
  std::size_t operator()(const PeerKey& key) const {
    return static_cast<std::size_t>(key.conn.value ^ std::rotl(key.peer.value, 32));
  }
};
using PeerCounts = std::unordered_map<PeerKey, std::uint64_t, PeerKeyHash>;

struct PeerTally {
  PeerCounts outgoing;
  PeerCounts incoming;
};

std::string type_not_found(std::string_view node_type) { return fmt::format("Node type '{}' not found", node_type); }

// Counts the node's edges in both directions by connection type and the peer's node type.
void tally_node_edges(const storage::backend::GraphBackend& storage, std::uint32_t node, PeerTally& tally) {
  for (const Direction direction : {Direction::Outgoing, Direction::Incoming}) {
    const bool out = direction == Direction::Outgoing;
    PeerCounts& counts = out ? tally.outgoing : tally.incoming;
    for (const storage::GraphEdgeRef& edge : storage.edges_directed(node, direction)) {
      const auto peer_type = storage.node_type_of(out ? edge.target : edge.source);
      // A pair seen for the first time starts at 0, so its first edge makes it 1.
      if (peer_type) ++counts[{edge.conn_type, *peer_type}];
    }
  }
}

// The connections by name, each count times `scale` rounded half away from zero.
std::vector<NeighborConnection> named_connections(const storage::StringInterner& names, const PeerCounts& counts,
                                                  double scale) {
  std::vector<NeighborConnection> list;
  list.reserve(counts.size());
  for (const auto& [key, count] : counts) {
    const auto conn = names.try_resolve(key.conn);
    const auto peer = names.try_resolve(key.peer);
    // A connection whose key has no name is dropped whole, so the list can be shorter than the
    // map.
    if (!conn || !peer) continue;
    // Scale 1.0 bypasses floating point, which keeps exact counts above 2^53 intact. Otherwise a
    // count of 3 at scale 7.5005 gives 22.5015, stored as 23.
    const auto scaled = scale == 1.0 ? count : static_cast<std::uint64_t>(std::round(static_cast<double>(count) * scale));
    list.push_back({std::string(*conn), std::string(*peer), scaled});
  }
  return list;
}

// The tuple holds references into `c`, so it must not outlive the element compared.
auto by_names(const NeighborConnection& c) { return std::tie(c.connection_type, c.peer_type); }

std::vector<NeighborConnection> sorted_by_names(std::vector<NeighborConnection> list) {
  std::ranges::sort(list, [](const auto& a, const auto& b) { return by_names(a) < by_names(b); });
  return list;
}

// The name tie-break makes the order of equal counts independent of the map's iteration order.
std::vector<NeighborConnection> sorted_by_count(std::vector<NeighborConnection> list) {
  std::ranges::sort(list, [](const auto& a, const auto& b) {
    if (a.count != b.count) return a.count > b.count;
    return by_names(a) < by_names(b);
  });
  return list;
}

}  // namespace

std::expected<NeighborsSchema, std::string> compute_neighbors_schema(const dir_graph::DirGraph& graph,
                                                                    std::string_view node_type) {
  const auto query = graph.backend.begin_query();
  const auto nodes = graph.type_indices.get(node_type);
  if (!nodes) return std::unexpected(type_not_found(node_type));
  PeerTally tally;
  for (const std::uint32_t node : *nodes) tally_node_edges(graph.backend, node, tally);
  return NeighborsSchema{sorted_by_names(named_connections(graph.interner, tally.outgoing, 1.0)),
                         sorted_by_names(named_connections(graph.interner, tally.incoming, 1.0))};
}

std::expected<NeighborsSchema, std::string> compute_neighbors_schema_sampled(const dir_graph::DirGraph& graph,
                                                                            std::string_view node_type) {
  // The scope keeps records a disk walk materialises valid, as in the exact walk.
  const auto query = graph.backend.begin_query();
  const auto nodes = graph.type_indices.get(node_type);
  if (!nodes) return std::unexpected(type_not_found(node_type));
  const std::size_t total = nodes->size();
  const std::size_t sample = std::min(total, kNeighborSampleNodes);
  PeerTally tally;
  std::size_t walked = 0;
  // `sample` never exceeds the list's size, so the walk needs no check against the end; an empty
  // type walks nothing.
  for (auto node = nodes->begin(); walked < sample; ++node, ++walked) tally_node_edges(graph.backend, *node, tally);
  // For 60,000 nodes the scale is 60,000 / 10,000 = 6.0. The condition also keeps an empty type
  // from dividing 0 by 0.
  const double scale =
      total > kNeighborSampleNodes ? static_cast<double>(total) / static_cast<double>(sample) : 1.0;
  return NeighborsSchema{sorted_by_count(named_connections(graph.interner, tally.outgoing, scale)),
                         sorted_by_count(named_connections(graph.interner, tally.incoming, scale))};
}

std::expected<NeighborsSchema, std::string> compute_neighbors_schema_bounded(const dir_graph::DirGraph& graph,
                                                                            std::string_view node_type) {
  const auto nodes = graph.type_indices.get(node_type);
  // An unknown type takes the exact path, which produces the error. A type of 50,000 nodes is
  // still exact; 50,001 are sampled at scale 5.0001, and the lists then come sorted by count
  // instead of by name.
  if (!nodes || nodes->size() <= kExactNeighborNodes) return compute_neighbors_schema(graph, node_type);
  return compute_neighbors_schema_sampled(graph, node_type);
}

}  // namespace ombrel::graph::introspection
