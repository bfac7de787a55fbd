/*
 * Exercises a cache that maps node ids to shared spatial records, split into shards so that
 * threads working on different nodes seldom meet. A lookup has three outcomes: an empty optional
 * for a node not yet cached, a null entry for a node known to have no spatial data, and a record.
 * The tests go from shard choice through single-threaded inserts to eight threads filling one
 * cache.
 */
#include "ombrel/graph/languages/cypher/executor/values/node_spatial_cache.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace ombrel::graph::languages::cypher::executor {
namespace {

// An entry standing for some node's data: the spatial functions define the record, so these
// tests only compare entries by identity, through pointers into an owner they keep alive.
NodeSpatialCache::Entry stand_in(const std::shared_ptr<int>& owner, std::size_t offset) {
  // The aliasing constructor shares ownership with owner but stores the given address, which is
  // compared and not dereferenced.
  return NodeSpatialCache::Entry(owner, reinterpret_cast<const NodeSpatialData*>(owner.get() + offset));
}

TEST(NodeSpatialCache, NodesShareAShardByTheirLowSixBits) {
  NodeSpatialCache cache;
  EXPECT_EQ(&cache.spatial_shard(5), &cache.spatial_shard(5 + 64));
  // 0xffffffc0 has its low six bits clear, so it lands in shard 0 along with node 0.
  EXPECT_EQ(&cache.spatial_shard(0), &cache.spatial_shard(0xffff'ffc0u));
  EXPECT_NE(&cache.spatial_shard(5), &cache.spatial_shard(6));
  EXPECT_EQ(NodeSpatialCache::shard_index(63), 63u);
  EXPECT_EQ(NodeSpatialCache::shard_index(64), 0u);
}

TEST(NodeSpatialCache, RecordsDataAndItsAbsence) {
  NodeSpatialCache cache;
  const auto owner = std::make_shared<int>(0);
  EXPECT_EQ(cache.find(1), std::nullopt) << "never cached";
  cache.insert(1, nullptr);
  const auto absent = cache.find(1);
  ASSERT_TRUE(absent.has_value()) << "a node without spatial data is cached as such";
  EXPECT_EQ(*absent, nullptr);
  const auto data = stand_in(owner, 0);
  // 65 is 64 + 1, so it falls in the shard of node 1 and would expose a shard that ignores the
  // full id.
  cache.insert(65, data);
  EXPECT_EQ(cache.find(65), data) << "a node of the same shard keeps its own entry";
  EXPECT_EQ(*cache.find(1), nullptr);
  cache.insert(65, nullptr);
  EXPECT_EQ(cache.find(65), nullptr) << "a later insert replaces the entry";
}

TEST(NodeSpatialCache, WorkersFillOneCacheTogether) {
  NodeSpatialCache cache;
  const auto owner = std::make_shared<int>(0);
  constexpr std::uint32_t kNodes = 4096;
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w) {
    workers.emplace_back([&cache, &owner, w] {
      for (std::uint32_t node = 0; node < kNodes; ++node) {
        const auto entry = node % 2 == 0 ? stand_in(owner, 0) : nullptr;
        // The eight values of w cover each remainder modulo 3, so two or three threads insert any
        // given node. The entry depends on the node alone, so the outcome is the same whichever
        // thread writes last.
        if ((node + w) % 3 == 0) cache.insert(node, entry);
        (void)cache.find(node);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  for (std::uint32_t node = 0; node < kNodes; ++node) {
    const auto found = cache.find(node);
    ASSERT_TRUE(found.has_value()) << node;
    EXPECT_EQ(*found == nullptr, node % 2 == 1) << node;
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
