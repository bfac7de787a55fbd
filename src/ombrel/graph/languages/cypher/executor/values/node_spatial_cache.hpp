#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

namespace ombrel::graph::languages::cypher::executor {

// The points and geometries the spatial functions derive from one node; they define it.
struct NodeSpatialData;

// The spatial data of the nodes one query has read, shared by the query's workers. 64 shards,
// each behind its own reader-writer lock, so workers rarely meet on one lock; a node's shard
// is the low six bits of its index. The shards are made on first use, once. A null entry
// records that the node has no spatial data.
class NodeSpatialCache {
 public:
  static constexpr std::size_t kShards = 64;
  using Entry = std::shared_ptr<const NodeSpatialData>;

  struct Shard {
    // guarded by mutex
    mutable std::shared_mutex mutex;
    std::unordered_map<std::uint32_t, Entry> entries;
  };

  NodeSpatialCache() = default;
  NodeSpatialCache(const NodeSpatialCache&) = delete;
  NodeSpatialCache& operator=(const NodeSpatialCache&) = delete;

  static std::size_t shard_index(std::uint32_t node) { return node & (kShards - 1); }
  // The node's shard, the shards made first when this is the first use.
  Shard& spatial_shard(std::uint32_t node);
  // The cached entry (possibly null: no spatial data); none when the node was never cached.
  std::optional<Entry> find(std::uint32_t node);
  // Caches `entry`, replacing one another worker cached meanwhile (both hold the same data).
  void insert(std::uint32_t node, Entry entry);

 private:
  std::once_flag made_;
  std::unique_ptr<std::array<Shard, kShards>> shards_;  // set once under made_
};

}  // namespace ombrel::graph::languages::cypher::executor
