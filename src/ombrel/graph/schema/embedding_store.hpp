#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "ombrel/graph/index_freshness.hpp"
#include "ombrel/graph/storage/detail/large_page_allocator.hpp"

namespace ombrel::graph::algorithms {
class HnswIndex;  // held through a pointer only
}  // namespace ombrel::graph::algorithms
namespace ombrel::datatypes::codec {
struct EmbeddingStoreRecord;  // the saved form of a store
}  // namespace ombrel::datatypes::codec

namespace ombrel::graph::schema {

// What remove_embedding hands back, so that a rollback can put the vector back.
struct RemovedEmbedding {
  std::optional<std::uint64_t> text_hash;
  std::vector<float> values;
  std::uint32_t slot = 0;
};

// A node's vector, borrowed from its store until the store's next write, with its norm.
struct EmbeddingWithNorm {
  std::span<const float> values;
  float norm = 0;
};

// Read access to a store's index, held for the length of one search; a refresh waits for it.
struct HnswRead {
  std::shared_lock<std::shared_mutex> lock;
  std::shared_ptr<const algorithms::HnswIndex> index;
};

// The embedding vectors of one (node type, property) pair: one vector of `dimension` floats
// per node, stored slot after slot in one buffer, with each vector's Euclidean norm, the
// metric the vectors were made for, their provenance, and an optional approximate index kept
// fresh through a change tracker. Writes need the store exclusively; any number of readers
// may share it, index_for_query included. A built index is never changed in place, so
// copies of a store share it.
class EmbeddingStore {
 public:
  // The change backlog that index_for_query folds into the index on demand.
  static constexpr std::uint64_t kChangeThreshold = 1000;

  // An empty store with no index, whose tracker covers nothing.
  static EmbeddingStore with_metric(std::size_t dimension, std::string metric);
  // The store a saved record describes, with every norm recomputed and no index. The record
  // must be consistent (see validate_and_rebuild_embedding_norms): `dimension` values per
  // slot, and node and slot maps that are inverse bijections.
  static EmbeddingStore from_record(datatypes::codec::EmbeddingStoreRecord record);
  // The saved form: vectors, maps, metric, model id and text hashes.
  datatypes::codec::EmbeddingStoreRecord to_record() const;
  // An independent store; the index, when present, is shared (it is immutable).
  EmbeddingStore(const EmbeddingStore& other);
  EmbeddingStore& operator=(const EmbeddingStore&) = delete;

  // Stores or replaces the vector of `node`; a replaced vector keeps its slot, and a slot the
  // index has seen is marked changed. A vector whose length is not `dimension` is refused
  // with the store unchanged.
  [[nodiscard]] std::expected<void, std::string> set_embedding(std::uint64_t node, std::span<const float> vector);
  // Removes the node's vector, moving the last slot into its place; drops the index and
  // resets the tracker. None, with nothing changed, for a node without a vector.
  std::optional<RemovedEmbedding> remove_embedding(std::uint64_t node);
  // Undoes remove_embedding(node), given what it returned, when every later change to the
  // store has been undone already: the vector goes back to its slot and the node that took
  // the slot moves back to the end. Drops the index.
  void restore_embedding(std::uint64_t node, const RemovedEmbedding& removed);
  // The node's vector (borrowed until the next write), or none.
  std::optional<std::span<const float>> get_embedding(std::uint64_t node) const;
  std::optional<EmbeddingWithNorm> get_embedding_with_norm(std::uint64_t node) const;

  bool has_index() const;
  // Read access to the index for one search, or none: no index, or more pending changes than
  // the auto-refresh limit. Pending changes within the limit are folded into a copy of the
  // index first (new slots inserted, changed ones relinked), which then replaces it; an index
  // that fails its validity check or outgrows the store's buffers is dropped instead. The
  // caller searches exactly when none is given.
  std::optional<HnswRead> index_for_query() const;
  // Read access to the index as it is, pending changes not folded in; none without an index.
  std::optional<HnswRead> read_index() const;
  // Installs `index` (the graph loader's and the test builders'); the tracker is left as is.
  void set_index(std::shared_ptr<const algorithms::HnswIndex> index);
  // Removes the index and resets the tracker to cover nothing; true when there was an index.
  bool drop_index();

  std::size_t dimension() const { return dimension_; }
  // The number of vectors (slots).
  std::uint32_t len() const { return static_cast<std::uint32_t>(slot_to_node_.size()); }
  // Every vector, slot s at [s * dimension, (s + 1) * dimension).
  std::span<const float> data() const { return data_; }
  std::span<const float> norms() const { return norms_; }
  std::span<const std::uint64_t> slot_to_node() const { return slot_to_node_; }
  const std::unordered_map<std::uint64_t, std::uint32_t>& node_to_slot() const { return node_to_slot_; }
  // The stored metric name; none reads as cosine.
  const std::optional<std::string>& metric() const { return metric_; }
  const std::optional<std::string>& model_id() const { return model_id_; }
  void set_model_id(std::optional<std::string> model_id) { model_id_ = std::move(model_id); }
  const std::unordered_map<std::uint64_t, std::uint64_t>& text_hashes() const { return text_hashes_; }
  void set_text_hash(std::uint64_t node, std::uint64_t hash) { text_hashes_[node] = hash; }
  const IndexFreshness& freshness() const { return freshness_; }
  // For the index builder and the graph loader, which leave the tracker covering exactly the
  // slots the index holds.
  IndexFreshness& freshness_mut() { return freshness_; }

 private:
  EmbeddingStore(std::size_t dimension, std::optional<std::string> metric);
  // Changed slots plus the slots the index has not seen.
  std::uint64_t pending() const { return freshness_.backlog(len()); }
  // Folds the pending changes into a copy of the index; needs index_lock_ exclusively.
  void fold_pending() const;

  // The vectors and norms sit on huge pages once large: an index search reads vectors at
  // scattered slots, each of which would otherwise miss the address translation cache.
  storage::detail::LargePageVector<float> data_;
  std::unordered_map<std::uint64_t, std::uint32_t> node_to_slot_;
  std::vector<std::uint64_t> slot_to_node_;
  std::optional<std::string> metric_;
  std::optional<std::string> model_id_;
  std::unordered_map<std::uint64_t, std::uint64_t> text_hashes_;
  storage::detail::LargePageVector<float> norms_;
  // Guarded by index_lock_: the index (none until built). Readers hold it shared while they
  // search; a query that folds pending changes holds it exclusively, which is why a read of
  // the store may replace it (and advance the tracker, which has its own mutex).
  mutable std::shared_mutex index_lock_;
  mutable std::shared_ptr<const algorithms::HnswIndex> index_;
  mutable IndexFreshness freshness_;
  std::size_t dimension_;
};

}  // namespace ombrel::graph::schema
