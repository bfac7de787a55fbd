/*
 * Counts edges per peer node for one connection type and caches the result until a write empties
 * the cache. A lookup tries the cache under a shared lock, scans the edge table without holding
 * that lock, then takes the exclusive lock just to publish. Removing an edge clears the cached
 * counts of every type first.
 */
#include "ombrel/graph/storage/memory_graph.hpp"

#include <mutex>

namespace ombrel::graph::storage {

void MemoryGraph::invalidate_peer_counts() {
  // Writes never run beside reads of the same graph, so no fill can race with this test.
  if (!peer_counts_held_.load(std::memory_order_acquire)) return;
  std::unique_lock lock(peer_counts_mutex_);
  peer_counts_.clear();
  peer_counts_held_.store(false, std::memory_order_release);
}

std::optional<EdgeData> MemoryGraph::remove_edge(std::uint32_t edge) {
  invalidate_peer_counts();
  return tables_.remove_edge(edge);
}

std::expected<std::shared_ptr<const MemoryPeerCounts>, std::string> MemoryGraph::ensure_peer_counts_with_deadline(
    InternedKey conn_type, const Deadline& deadline) const {
  {
    std::shared_lock lock(peer_counts_mutex_);
    const auto found = peer_counts_.find(conn_type.value);
    if (found != peer_counts_.end()) return found->second;
  }
  auto targets = std::make_shared<PeerCountMap>();
  auto sources = std::make_shared<PeerCountMap>();
  std::uint64_t visited = 0;
  for (const StableGraph::EdgeSlot& slot : tables_.graph().edge_slots()) {
    if (!slot.live()) continue;
    // Only live slots advance the counter given to the deadline test. On a timeout the partial
    // maps are dropped and nothing is cached.
    if (deadline_passed(deadline, visited++)) return std::unexpected(std::string(kQueryTimedOut));
    if (slot.data.conn_type != conn_type) continue;
    ++(*targets)[slot.target];
    ++(*sources)[slot.source];
  }
  auto built = std::make_shared<const MemoryPeerCounts>(MemoryPeerCounts{{std::move(targets), std::move(sources)}});
  std::unique_lock lock(peer_counts_mutex_);
  peer_counts_held_.store(true, std::memory_order_release);
  // Two readers may both build the same type; try_emplace keeps the first entry, and the later
  // caller gets that one.
  return peer_counts_.try_emplace(conn_type.value, std::move(built)).first->second;
}

PeerCountMap MemoryGraph::count_edges_grouped_by_peer(InternedKey conn_type, Direction direction) const {
  const auto counts = ensure_peer_counts_with_deadline(conn_type, std::nullopt);
  return *(*counts)->by_direction[static_cast<std::size_t>(direction)];
}

}  // namespace ombrel::graph::storage
