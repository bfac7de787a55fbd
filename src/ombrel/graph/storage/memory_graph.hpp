#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <unordered_map>

#include "ombrel/graph/storage/table_storage.hpp"

namespace ombrel::graph::storage {

// Peer node → number of edges of one connection type reaching it.
using PeerCountMap = std::unordered_map<std::uint32_t, std::uint64_t>;
using SharedPeerCounts = std::shared_ptr<const PeerCountMap>;

// Per connection type: [Outgoing] counts edges per target, [Incoming] per source.
struct MemoryPeerCounts {
  std::array<SharedPeerCounts, 2> by_direction;
};

// The whole graph on the heap: the tables and stores of TableStorage plus a cache of peer
// counts per connection type. Held shared by backends and copied before any write, so its
// writes never race with reads; the peer-count cache has its own reader-writer lock.
class MemoryGraph {
 public:
  explicit MemoryGraph(StableGraph graph) : tables_(std::move(graph)) {}
  static MemoryGraph from_graph(StableGraph graph) { return MemoryGraph(std::move(graph)); }
  // Moves the tables; the cache of the result starts empty.
  MemoryGraph(MemoryGraph&& other) noexcept : tables_(std::move(other.tables_)) {}
  // Deep copy of the tables, stores shared, an empty cache, the mirror, no journal.
  MemoryGraph clone() const { return MemoryGraph(tables_.clone()); }

  const TableStorage& tables() const { return tables_; }
  TableStorage& tables_mut() { return tables_; }
  TableStorage take_tables() && { return std::move(tables_); }

  void invalidate_peer_counts();
  // Empties the cache, then removes the edge (journaled while a statement records undo).
  std::optional<EdgeData> remove_edge(std::uint32_t edge);

  // The counts of `conn_type`, cached or built by one pass over the edge table.
  std::expected<std::shared_ptr<const MemoryPeerCounts>, std::string> ensure_peer_counts_with_deadline(
      InternedKey conn_type, const Deadline& deadline) const;
  PeerCountMap count_edges_grouped_by_peer(InternedKey conn_type, Direction direction) const;

 private:
  explicit MemoryGraph(TableStorage tables) : tables_(std::move(tables)) {}

  TableStorage tables_;
  // guarded by peer_counts_mutex_
  mutable std::shared_mutex peer_counts_mutex_;
  mutable std::unordered_map<std::uint64_t, std::shared_ptr<const MemoryPeerCounts>> peer_counts_;
  // Whether the cache may hold anything: lets every write of a bulk load skip the lock.
  mutable std::atomic<bool> peer_counts_held_{false};
};

}  // namespace ombrel::graph::storage
