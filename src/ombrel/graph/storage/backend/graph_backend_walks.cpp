/*
 * Walks and counts edges, and looks up nodes by property, on the innermost storage beneath any
 * recording layers. Disk graphs use their own iterators and indexes, forks walk their base's
 * edges, mapped graphs rely on type and property indexes obtained on request, and memory graphs on
 * cached peer counts. Several results are optional so that a storage with no index to consult can
 * be told from one that looked and found nothing.
 */
#include <algorithm>

#include "common/overloaded.hpp"
#include "ombrel/graph/storage/backend/graph_backend.hpp"
#include "ombrel/graph/storage/disk/property_index.hpp"

namespace ombrel::graph::storage::backend {

using common::Overloaded;

namespace {

using MemoryHandle = std::shared_ptr<MemoryGraph>;
using MappedHandle = std::shared_ptr<MappedGraph>;

// The cast relies on Outgoing being 0 and Incoming 1, the order cached_edge_counts_grouped_by_peer
// spells out. The result is a copy, separate from the cached map.
PeerCountMap copy_direction(const MemoryPeerCounts& counts, Direction direction) {
  return *counts.by_direction[static_cast<std::size_t>(direction)];
}

}  // namespace

GraphEdges GraphBackend::edges_directed(std::uint32_t node, Direction direction) const {
  return edges_directed_filtered(node, direction, std::nullopt);
}

// Without a connection type, edges of every type are walked.
GraphEdges GraphBackend::edges_directed_filtered(std::uint32_t node, Direction direction,
                                                 std::optional<InternedKey> conn_type) const {
  if (const DiskGraph* d = disk()) return GraphEdges(d->edges_directed_filtered_iter(node, direction, conn_type));
  return GraphEdges(edge_tables(), node, direction, conn_type);
}

GraphNeighbors GraphBackend::neighbors_directed(std::uint32_t node, Direction direction) const {
  if (const DiskGraph* d = disk()) return GraphNeighbors::listed(d->neighbors(node, direction));
  return GraphNeighbors::directed(edge_tables(), node, direction);
}

GraphNeighbors GraphBackend::neighbors_undirected(std::uint32_t node) const {
  if (const DiskGraph* d = disk()) return GraphNeighbors::listed(d->neighbors_undirected(node));
  return GraphNeighbors::undirected(edge_tables(), node);
}

PeerWalk GraphBackend::iter_peers_filtered(std::uint32_t node, Direction direction,
                                           std::optional<InternedKey> conn_type) const {
  if (const DiskGraph* d = disk()) return PeerWalk::listed(d->peers_filtered(node, direction, conn_type));
  return PeerWalk(edge_tables(), node, direction, conn_type);
}

CountResult GraphBackend::count_edges_filtered(std::uint32_t node, Direction direction,
                                               std::optional<InternedKey> conn_type,
                                               std::optional<InternedKey> peer_type, const Deadline& deadline,
                                               bool skip_self_loops) const {
  // The recording arm cannot be reached from the innermost storage; its 0 only completes the
  // visit.
  return std::visit(
      Overloaded{[&](const MemoryHandle& m) {
                   return m->tables().count_edges_filtered_impl(node, direction, conn_type, peer_type, deadline,
                                                                skip_self_loops);
                 },
                 [&](const ForkedGraph& f) {
                   // Adding an edge folds the fork first, so a fork never has edges beyond its
                   // base's, and a node appended to it has none to count.
                   return f.base().tables().count_edges_filtered_impl(node, direction, conn_type, peer_type,
                                                                      deadline, skip_self_loops);
                 },
                 [&](const MappedHandle& m) {
                   return m->count_edges_filtered_impl(node, direction, conn_type, peer_type, deadline,
                                                       skip_self_loops);
                 },
                 [&](const DiskGraph& d) {
                   return d.count_edges_filtered_impl(node, direction, conn_type, peer_type, deadline,
                                                      skip_self_loops);
                 },
                 [](const RecordingGraph&) -> CountResult { return 0; }},
      innermost().storage_);
}

std::expected<PeerCountMap, std::string> GraphBackend::count_edges_grouped_by_peer(InternedKey conn_type,
                                                                                   Direction direction,
                                                                                   const Deadline& deadline) const {
  if (const DiskGraph* d = disk()) return d->count_edges_grouped_by_peer(conn_type, direction, deadline);
  const Storage& s = innermost().storage_;
  if (const auto* m = std::get_if<MappedHandle>(&s)) {
    const auto index = (*m)->ensure_type_index(conn_type);
    // The peer of an outgoing edge is its target. With edges 1 to 9 and 2 to 9, Outgoing gives 9 a
    // count of 2, while Incoming gives 1 and 2 a count of 1 each.
    return direction == Direction::Outgoing ? index->target_counts : index->source_counts;
  }
  if (const auto* f = std::get_if<ForkedGraph>(&s)) return f->base().count_edges_grouped_by_peer(conn_type, direction);
  // Disk, mapped and fork have been handled and recording layers skipped, so only the memory
  // handle is left and std::get cannot throw.
  return std::get<MemoryHandle>(s)->count_edges_grouped_by_peer(conn_type, direction);
}

std::expected<std::optional<SharedPeerCounts>, std::string> GraphBackend::cached_edge_counts_grouped_by_peer(
    InternedKey conn_type, Direction direction, const Deadline& deadline) const {
  const auto* m = std::get_if<MemoryHandle>(&innermost().storage_);
  // An empty optional means this storage keeps no such cache, which is not an error; the error
  // string is for a build that failed, as when the deadline passes.
  if (m == nullptr) return std::optional<SharedPeerCounts>();
  const auto counts = (*m)->ensure_peer_counts_with_deadline(conn_type, deadline);
  if (!counts.has_value()) return std::unexpected(counts.error());
  // Hands out the cached map itself by shared handle, where lookup_peer_counts makes a copy.
  return std::optional((*counts)->by_direction[direction == Direction::Incoming ? 1 : 0]);
}

std::optional<PeerCountMap> GraphBackend::lookup_peer_counts(InternedKey conn_type) const {
  if (const DiskGraph* d = disk()) return d->lookup_peer_counts(conn_type);
  const Storage& s = innermost().storage_;
  if (const auto* m = std::get_if<MemoryHandle>(&s)) {
    // The result is dereferenced unchecked on the ground that a build without a deadline cannot
    // run out of time.
    return copy_direction(**(*m)->ensure_peer_counts_with_deadline(conn_type, std::nullopt), Direction::Outgoing);
  }
  if (const auto* m = std::get_if<MappedHandle>(&s)) return (*m)->ensure_type_index(conn_type)->target_counts;
  // A fork has no counts to offer here, and the empty answer tells the caller so.
  return std::nullopt;
}

// Gives each source once, however many edges of the type leave it. Except on a mapped graph, which
// answers for itself, an index is tried first on disk and a full scan of the edges is the
// fallback.
std::vector<std::uint32_t> GraphBackend::sources_for_conn_type_bounded(InternedKey conn_type,
                                                                       std::optional<std::size_t> limit) const {
  if (const auto* m = std::get_if<MappedHandle>(&innermost().storage_)) {
    return (*m)->sources_for_conn_type_bounded(conn_type, limit);
  }
  std::vector<std::uint32_t> sources;
  if (const DiskGraph* d = disk()) {
    // The flag tells a missing limit from a limit of 0, as both pass 0 for the number.
    if (auto indexed = d->sources_for_conn_type_bounded(conn_type, limit.has_value(), limit.value_or(0))) {
      // Keeps the limit even if the index returned more than was asked for.
      if (limit.has_value() && indexed->size() > *limit) indexed->resize(*limit);
      return std::move(*indexed);
    }
    for (const auto& [source, target, type] : d->edge_endpoint_keys()) {
      if (type == conn_type) sources.push_back(source);
    }
  } else {
    for (const StableGraph::EdgeSlot& slot : edge_tables().edge_slots()) {
      if (slot.live() && slot.data.conn_type == conn_type) sources.push_back(slot.source);
    }
  }
  // Sorting brings duplicates together for unique, and the limit is applied last so that it counts
  // distinct sources. Sources 5, 5, 2 with a limit of 2 give 2 and 5; cutting first would leave
  // only 5.
  std::sort(sources.begin(), sources.end());
  sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
  if (limit.has_value() && sources.size() > *limit) sources.resize(*limit);
  return sources;
}

// Shares the walk below and drops the endpoints; the visitor's answer is passed on, so it can
// still stop the walk.
void GraphBackend::for_each_edge_of_conn_type(InternedKey conn_type, const EdgeVisitor& visitor) const {
  for_each_edge_of_conn_type_with_ends(
      conn_type, [&](std::uint32_t, std::uint32_t, const EdgeData& edge) { return visitor(edge); });
}

void GraphBackend::for_each_edge_of_conn_type_with_ends(InternedKey conn_type,
                                                        const EndpointEdgeVisitor& visitor) const {
  if (const DiskGraph* d = disk()) {
    d->for_each_edge_of_conn_type(
        conn_type, [&](std::uint32_t source, std::uint32_t target, const disk::EdgePropertyList& properties) {
          // The disk walk expects a bool, true to go on. The EdgeData is built for this one call,
          // so a visitor must not keep a reference to it.
          return visitor(source, target, EdgeData{conn_type, dir_graph::EdgeProperties(properties)}) ==
                 VisitAnswer::Continue;
        });
    return;
  }
  for (const StableGraph::EdgeSlot& slot : edge_tables().edge_slots()) {
    // Dead slots are tested before their data is looked at.
    if (!slot.live() || slot.data.conn_type != conn_type) continue;
    if (visitor(slot.source, slot.target, slot.data) == VisitAnswer::Stop) return;
  }
}

std::optional<std::vector<std::uint32_t>> GraphBackend::lookup_by_property_eq_any_type(std::string_view property,
                                                                                       std::string_view text) const {
  if (const DiskGraph* d = disk()) {
    const auto index = d->serving_global_index(property);
    // No index serves this property, which differs from an empty list, where the index was
    // searched without a match.
    if (index == nullptr) return std::nullopt;
    return index->lookup_eq_str(text);
  }
  const auto* m = std::get_if<MappedHandle>(&innermost().storage_);
  if (m == nullptr) return std::nullopt;
  const auto index = (*m)->ensure_global_property_index(property);
  // An index without keys is reported as none, so the caller does not take it for proof that no
  // node matches.
  if (index->keys.empty()) return std::nullopt;
  return index->lookup_eq(text);
}

// Follows the same rules as the equality lookup: empty when there is no index to ask, a list,
// perhaps with nothing in it, when there is one.
std::optional<std::vector<std::uint32_t>> GraphBackend::lookup_by_property_prefix_any_type(
    std::string_view property, std::string_view prefix) const {
  if (const DiskGraph* d = disk()) {
    const auto index = d->serving_global_index(property);
    if (index == nullptr) return std::nullopt;
    return index->lookup_prefix_str(prefix);
  }
  const auto* m = std::get_if<MappedHandle>(&innermost().storage_);
  if (m == nullptr) return std::nullopt;
  const auto index = (*m)->ensure_global_property_index(property);
  if (index->keys.empty()) return std::nullopt;
  return index->lookup_prefix(prefix);
}

}  // namespace ombrel::graph::storage::backend
