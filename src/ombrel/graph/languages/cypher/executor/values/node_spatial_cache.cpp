/*
 * Lookups and inserts both go through the shard accessor, then hold that shard's lock, shared for
 * reading and exclusive for writing.
 */
#include "ombrel/graph/languages/cypher/executor/values/node_spatial_cache.hpp"

namespace ombrel::graph::languages::cypher::executor {

NodeSpatialCache::Shard& NodeSpatialCache::spatial_shard(std::uint32_t node) {
  std::call_once(made_, [this] { shards_ = std::make_unique<std::array<Shard, kShards>>(); });
  // Node 130 goes to shard 130 & 63 = 2.
  return (*shards_)[shard_index(node)];
}

std::optional<NodeSpatialCache::Entry> NodeSpatialCache::find(std::uint32_t node) {
  const Shard& shard = spatial_shard(node);
  const std::shared_lock lock(shard.mutex);
  const auto found = shard.entries.find(node);
  if (found == shard.entries.end()) return std::nullopt;
  // The shared pointer is copied under the lock, so the caller's data survives a later
  // replacement.
  return found->second;
}

void NodeSpatialCache::insert(std::uint32_t node, Entry entry) {
  Shard& shard = spatial_shard(node);
  const std::unique_lock lock(shard.mutex);
  shard.entries.insert_or_assign(node, std::move(entry));
}

}  // namespace ombrel::graph::languages::cypher::executor
