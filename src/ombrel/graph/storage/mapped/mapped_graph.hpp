#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ombrel/graph/storage/memory_graph.hpp"
#include "ombrel/graph/storage/table_storage.hpp"

namespace ombrel::graph::storage::mapped {

// Edges grouped by one endpoint: keys ascending, the edges of keys[k] at
// edges[offsets[k] .. offsets[k+1]), ascending by slot.
struct EdgeCsr {
  std::vector<std::uint32_t> keys;
  std::vector<std::uint32_t> offsets{0};
  std::vector<std::uint32_t> edges;
  // The edges of `node`; empty when it has none.
  std::span<const std::uint32_t> edges_of(std::uint32_t node) const;
};

// The edges of one connection type by source and by target, with per-peer counts.
struct MappedTypeIndex {
  EdgeCsr outgoing;
  EdgeCsr incoming;
  PeerCountMap target_counts;
  PeerCountMap source_counts;
};

// String values of one property, sorted by (text, node).
struct MappedPropertyIndex {
  std::vector<std::string> keys;
  std::vector<std::uint32_t> nodes;
  std::vector<std::uint32_t> lookup_eq(std::string_view text) const;
  std::vector<std::uint32_t> lookup_prefix(std::string_view prefix) const;
};

// Groups a node → edges map into a CSR, consuming it.
EdgeCsr flatten_to_csr(std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> map);

// The storage of the "mapped" mode: the tables of the memory storage, node columns in stores
// over mapped files, and lazily built, shared type and property indexes in place of peer
// counts. Held shared and copied deeply before a write; each index cache has its own lock.
class MappedGraph {
 public:
  explicit MappedGraph(StableGraph graph) : tables_(std::move(graph)) {}
  // Moves the tables; the caches of the result start empty.
  MappedGraph(MappedGraph&& other) noexcept : tables_(std::move(other.tables_)) {}
  // Deep copy of the tables, stores shared, empty caches, the mirror, no journal.
  MappedGraph clone() const { return MappedGraph(tables_.clone()); }

  const TableStorage& tables() const { return tables_; }
  TableStorage& tables_mut() { return tables_; }
  TableStorage take_tables() && { return std::move(tables_); }

  void invalidate_type_index();
  void invalidate_property_index();
  std::optional<EdgeData> remove_edge(std::uint32_t edge);

  std::shared_ptr<const MappedTypeIndex> ensure_type_index(InternedKey conn_type) const;
  std::shared_ptr<const MappedPropertyIndex> ensure_property_index(std::string_view node_type,
                                                                   std::string_view property) const;
  std::shared_ptr<const MappedPropertyIndex> ensure_global_property_index(std::string_view property) const;
  MappedPropertyIndex build_property_index_block(std::optional<std::string_view> node_type,
                                                 std::string_view property) const;

  // Sources of `conn_type`'s edges, ascending, at most `bound`.
  std::vector<std::uint32_t> sources_for_conn_type_bounded(InternedKey conn_type, std::optional<std::size_t> bound) const;
  CountResult count_edges_filtered_impl(std::uint32_t node, Direction direction, std::optional<InternedKey> conn_type,
                                        std::optional<InternedKey> peer_type, const Deadline& deadline,
                                        bool skip_self_loops) const;

 private:
  explicit MappedGraph(TableStorage tables) : tables_(std::move(tables)) {}
  MappedTypeIndex build_type_index(InternedKey conn_type) const;

  using PropertyKey = std::pair<std::string, std::string>;
  struct PropertyKeyHash {
    std::size_t operator()(const PropertyKey& key) const;
  };

  TableStorage tables_;
  // guarded by type_mutex_
  mutable std::shared_mutex type_mutex_;
  mutable std::unordered_map<std::uint64_t, std::shared_ptr<const MappedTypeIndex>> type_index_;
  // guarded by property_mutex_
  mutable std::shared_mutex property_mutex_;
  mutable std::unordered_map<PropertyKey, std::shared_ptr<const MappedPropertyIndex>, PropertyKeyHash> property_index_;
  // guarded by global_mutex_
  mutable std::shared_mutex global_mutex_;
  mutable std::unordered_map<std::string, std::shared_ptr<const MappedPropertyIndex>> global_property_index_;
};

}  // namespace ombrel::graph::storage::mapped
