#pragma once
#include <cstdint>
#include <memory>

#include "ombrel/graph/algorithms/hnsw.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"

namespace ombrel::graph::algorithms::testing {

// An index over every slot of `store`, built the one way the system grows an index: by
// inserting slot after slot.
inline std::shared_ptr<HnswIndex> build_hnsw(const schema::EmbeddingStore& store, DistanceMetric metric,
                                             std::uint64_t m = 8, std::uint64_t ef = 64, std::uint64_t seed = 7) {
  auto index = std::make_shared<HnswIndex>(m, ef, ef, metric, store.dimension(), seed);
  const DistCtx ctx{store.data(), store.norms(), store.dimension(), metric};
  for (std::uint32_t slot = 0; slot < store.len(); ++slot) index->insert_with_ctx(slot, ctx);
  return index;
}

// Installs `index` on `store` with the tracker covering exactly the slots it holds.
inline void attach(schema::EmbeddingStore& store, std::shared_ptr<const HnswIndex> index) {
  store.freshness_mut().reset();
  (void)store.freshness_mut().take_delta(static_cast<std::uint32_t>(index->len));
  store.set_index(std::move(index));
}

}  // namespace ombrel::graph::algorithms::testing
