#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ombrel::graph::dir_graph {

// One item of a batch being grouped by hash: its hash and its position in the batch.
struct HashedPosition {
  std::uint64_t hash = 0;
  std::uint32_t position = 0;
};

// A batch grouped by bucket (`hash % buckets`): bucket b holds items[b == 0 ? 0 : ends[b - 1]]
// up to items[ends[b]], in the order the batch gave them.
struct BucketOrder {
  std::vector<HashedPosition> items;
  std::vector<std::uint32_t> ends;
};

// Groups the items into `buckets` buckets (from 1 to 2^32) by a counting sort. A walk over the result
// visits the buckets one after the other, so a large batch meets each bucket while it is still
// in cache instead of at random.
BucketOrder in_bucket_order(std::span<const HashedPosition> items, std::size_t buckets);

}  // namespace ombrel::graph::dir_graph
