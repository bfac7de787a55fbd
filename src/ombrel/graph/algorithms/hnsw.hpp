#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "ombrel/graph/algorithms/distance_metric.hpp"
#include "ombrel/graph/algorithms/min_heap.hpp"
#include "ombrel/graph/storage/detail/large_page_allocator.hpp"

namespace ombrel::graph::algorithms {

// What the index's distances read: one store's buffers, borrowed for one operation. Distances
// are lower-is-closer: cosine 1 - cos (1.0 when a norm product is not above 0), dot product
// its negation, Euclidean and Poincaré the L2 distance.
struct DistCtx {
  std::span<const float> vectors;  // slot s at [s * dimension, (s + 1) * dimension)
  std::span<const float> norms;    // one per slot
  std::size_t dimension = 0;
  DistanceMetric metric = DistanceMetric::Cosine;

  std::span<const float> vector(std::uint32_t slot) const { return vectors.subspan(slot * dimension, dimension); }
  // The distance of two stored slots.
  float dist_ids(std::uint32_t a, std::uint32_t b) const;
  // The distance of `query` (whose norm is `query_norm`) to a stored slot.
  float dist_query(std::span<const float> query, float query_norm, std::uint32_t slot) const;
};

// The neighbour lists of an index's slots: per slot, one list per layer from 0 to the slot's
// top layer. Layer 0, which every search walks and where every slot has a list, keeps each
// slot's list in a block of one array (its length, then its items), so that a search finds a
// list from the slot alone and can ask the cache for it ahead of time; a list longer than a
// block holds (only a damaged saved index has one) is kept apart. The upper layers' lists are
// kept per slot.
class HnswNeighborLists {
 public:
  // Lists whose layer-0 blocks hold up to `block_items` items.
  explicit HnswNeighborLists(std::size_t block_items);

  // The number of slots.
  std::size_t size() const { return layer_counts_.size(); }
  // The number of layers `slot` has lists for.
  std::size_t layers(std::uint32_t slot) const { return layer_counts_[slot]; }
  // The list of `slot` on `layer`, which must be below layers(slot) unless it is 0 (a slot of
  // no layers has an empty layer-0 list); valid until the next change to any list.
  std::span<const std::uint32_t> list(std::uint32_t slot, std::size_t layer) const {
    if (layer == 0) {
      const std::uint32_t* block = base_block(slot);
      if (block[0] <= block_items_) return {block + 1, block[0]};
    }
    return list_apart(slot, layer);
  }
  // Makes `items` the list of `slot` on `layer`.
  void assign(std::uint32_t slot, std::size_t layer, std::span<const std::uint32_t> items);
  // Adds `item` at the end of the list of `slot` on `layer`.
  void append(std::uint32_t slot, std::size_t layer, std::uint32_t item);
  // Gives `slot` `layers` empty lists, first growing the table to hold it.
  void reset(std::uint32_t slot, std::size_t layers);

  // A cache hint for a search about to walk the layer-0 list of `slot`: its block.
  void prefetch_base(std::uint32_t slot) const {
    const char* at = reinterpret_cast<const char*>(base_block(slot));
    for (std::size_t line = 0; line < (block_items_ + 1) * sizeof(std::uint32_t); line += 64) __builtin_prefetch(at + line);
  }

  // Equal when every slot has the same lists.
  friend bool operator==(const HnswNeighborLists& a, const HnswNeighborLists& b);

 private:
  const std::uint32_t* base_block(std::uint32_t slot) const { return base_.data() + std::size_t{slot} * (block_items_ + 1); }
  std::uint32_t* base_block(std::uint32_t slot) { return base_.data() + std::size_t{slot} * (block_items_ + 1); }
  // The lists list() does not find in a block: the upper layers' and the long layer-0 ones.
  std::span<const std::uint32_t> list_apart(std::uint32_t slot, std::size_t layer) const;

  std::size_t block_items_;
  // The per-slot tables a search reads at scattered slots sit on huge pages once large.
  storage::detail::LargePageVector<std::uint16_t> layer_counts_;
  storage::detail::LargePageVector<std::uint32_t> base_;  // per slot: the length, then the items
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> long_base_;  // lists past block_items_
  std::vector<std::vector<std::vector<std::uint32_t>>> upper_;  // layers 1 and up
};

// Empty neighbour lists for an index of degree `m`, whose layer-0 lists hold up to 2·m slots:
// blocks of 2·m items, of at most 64 for a larger degree.
HnswNeighborLists lists_for_degree(std::uint64_t m);

// The approximate nearest-neighbour graph over the slots of one embedding store: a
// hierarchical navigable small world whose layers a slot joins up to a drawn level. The
// fields are its whole state, in the order a saved index carries them. The index never owns
// vectors: every operation reads them from the store through a DistCtx. Searches only read
// and may run on many threads at once; inserting and linking need the index exclusively.
class HnswIndex {
 public:
  // The largest level a slot can hold: levels are stored in one byte.
  static constexpr std::uint64_t kMaxLevel = 255;

  // An index of no slots.
  HnswIndex(std::uint64_t m, std::uint64_t ef_construction, std::uint64_t ef_search, DistanceMetric metric,
            std::uint64_t dimension, std::uint64_t seed);

  // Whether maintenance may run on this index for a store of `store_dimension`: M of at least
  // 2 (and 2·M representable), both beam widths at least 1, one level, neighbour list and
  // draw per slot, an entry point exactly when there are slots, on the top layer.
  bool is_valid(std::size_t store_dimension) const;

  // Up to k distinct slots nearest `query`, nearest first, with their distances; beam width
  // max(k, ef) on layer 0.
  std::vector<Cand> search(std::span<const float> query, std::size_t k, std::size_t ef, std::span<const float> vectors,
                           std::span<const float> norms, float query_norm) const;
  // Adds `slot`, which must equal len and whose vector is already in the store.
  void insert_with_ctx(std::uint32_t slot, const DistCtx& ctx);
  // (Re)connects `slot` on its layers `level` down to 0, descending from `entry`.
  void link_slot(std::uint32_t slot, std::uint64_t level, std::uint32_t entry, const DistCtx& ctx);

  std::uint64_t m;
  std::uint64_t ef_construction;
  std::uint64_t ef_search;
  DistanceMetric metric;
  std::uint64_t dimension;
  std::uint64_t len = 0;
  std::vector<std::uint8_t> levels;                               // each slot's top layer
  HnswNeighborLists neighbors;
  std::optional<std::uint32_t> entry_point;
  std::uint64_t max_level = 0;
  std::uint64_t seed;
  std::uint64_t draws = 0;

 private:
  // The next level of the seeded draw sequence, at most kMaxLevel.
  std::uint64_t draw_level();
};

// The level the draw number `draw` of an index seeded with `seed` and degree `m` gives, before
// the one-byte clamp.
std::uint64_t drawn_level(std::uint64_t seed, std::uint64_t draw, std::uint64_t m);

// At most `m` of `candidates` (slot, distance to `slot`) as neighbours of `slot`: nearest
// first, each kept only when it is nearer to `slot` than to every slot kept before it, the
// others filling up what is left; `slot` itself never.
std::vector<std::uint32_t> select_neighbors(const DistCtx& ctx, std::uint32_t slot, std::vector<Cand> candidates,
                                            std::size_t m);

}  // namespace ombrel::graph::algorithms
