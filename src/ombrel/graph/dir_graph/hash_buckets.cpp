#include "ombrel/graph/dir_graph/hash_buckets.hpp"

#include <utility>

namespace ombrel::graph::dir_graph {

BucketOrder in_bucket_order(std::span<const HashedPosition> items, std::size_t buckets) {
  // Positions are 32-bit, so the counts fit in 32 bits too.
  std::vector<std::uint32_t> bucket_of(items.size());
  std::vector<std::uint32_t> next(buckets, 0);  // first the sizes, then each bucket's next free slot
  for (std::size_t i = 0; i < items.size(); ++i) {
    bucket_of[i] = static_cast<std::uint32_t>(items[i].hash % buckets);
    ++next[bucket_of[i]];
  }
  std::uint32_t start = 0;
  for (std::uint32_t& slot : next) {
    const std::uint32_t size = slot;
    slot = start;
    start += size;
  }
  BucketOrder order{std::vector<HashedPosition>(items.size()), {}};
  for (std::size_t i = 0; i < items.size(); ++i) order.items[next[bucket_of[i]]++] = items[i];
  order.ends = std::move(next);  // every slot has moved on to its bucket's end
  return order;
}

}  // namespace ombrel::graph::dir_graph
