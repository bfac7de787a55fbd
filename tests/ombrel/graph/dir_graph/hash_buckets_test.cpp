/*
 * Checks that in_bucket_order gathers hashed items by bucket, keeps their batch order within a
 * bucket and reports where each bucket ends. A table of small batches gives the expected positions
 * and end offsets.
 */
#include "ombrel/graph/dir_graph/hash_buckets.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ombrel::graph::dir_graph {
namespace {

std::vector<std::uint32_t> positions_of(const BucketOrder& order) {
  std::vector<std::uint32_t> positions;
  for (const HashedPosition& item : order.items) positions.push_back(item.position);
  return positions;
}

TEST(HashBuckets, GroupsByBucketKeepingTheBatchOrderInside) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> hashes;  // item i has position i
    std::size_t buckets;
    std::vector<std::uint32_t> positions;
    std::vector<std::uint32_t> ends;
  };
  // With three buckets the hashes 5, 3, 4, 8, 6 leave remainders 2, 0, 1, 2, 0. Bucket 0 gets
  // positions 1 and 4, bucket 1 gets 2, bucket 2 gets 0 and 3, so the running ends are 2, 3 and 5.
  const Case cases[] = {
      {"one bucket keeps the batch", {9, 2, 7}, 1, {0, 1, 2}, {3}},
      {"three buckets", {5, 3, 4, 8, 6}, 3, {1, 4, 2, 0, 3}, {2, 3, 5}},
      {"empty buckets end where the one before does", {7, 7, 1}, 5, {2, 0, 1}, {0, 1, 3, 3, 3}},
      {"equal hashes stay in order", {4, 4, 4, 4}, 2, {0, 1, 2, 3}, {4, 4}},
      {"no items", {}, 2, {}, {0, 0}},
      {"hashes past 32 bits", {(1ull << 40) + 1, 1ull << 40}, 2, {1, 0}, {1, 2}},
  };
  for (const Case& c : cases) {
    std::vector<HashedPosition> items;
    for (std::uint32_t i = 0; i < c.hashes.size(); ++i) items.push_back({c.hashes[i], i});
    const BucketOrder order = in_bucket_order(items, c.buckets);
    EXPECT_EQ(positions_of(order), c.positions) << c.name;
    EXPECT_EQ(order.ends, c.ends) << c.name;
    // An item's hash must travel with its position when the items are reordered.
    for (const HashedPosition& item : order.items) EXPECT_EQ(item.hash, c.hashes[item.position]) << c.name;
  }
}

}  // namespace
}  // namespace ombrel::graph::dir_graph
