/*
 * Keeps one vector per node in a dense buffer and an optional approximate search index over it.
 * The vectors, the norms and the slot-to-node list run in parallel by slot, and the node-to-slot
 * map is their inverse, so every write has to update all four. Setting a vector leaves the index
 * alone and lets the change tracker note what it has missed; the next query folds that backlog in
 * or goes without the index. Removing or restoring a vector renumbers slots, which the index
 * cannot follow, so both drop it. Queries may run side by side, with index_lock_ guarding the swap
 * of the index.
 */
#include "ombrel/graph/schema/embedding_store.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "ombrel/datatypes/codec/record_codecs.hpp"
#include "ombrel/graph/algorithms/distance_metric.hpp"
#include "ombrel/graph/algorithms/hnsw.hpp"

namespace ombrel::graph::schema {

EmbeddingStore::EmbeddingStore(std::size_t dimension, std::optional<std::string> metric)
    : metric_(std::move(metric)), freshness_(kChangeThreshold), dimension_(dimension) {}

EmbeddingStore EmbeddingStore::with_metric(std::size_t dimension, std::string metric) {
  return EmbeddingStore(dimension, std::move(metric));
}

// The norms are not part of the record and are derived from the vectors once those are in place.
// The tracker stays as constructed, covering nothing, which matches a store without an index.
EmbeddingStore EmbeddingStore::from_record(datatypes::codec::EmbeddingStoreRecord record) {
  EmbeddingStore store(record.dimension, std::move(record.metric));
  store.model_id_ = std::move(record.extra_text);
  store.data_.assign(record.data.begin(), record.data.end());
  store.slot_to_node_ = std::move(record.slot_to_node);
  store.node_to_slot_.reserve(record.node_to_slot.size());
  for (const auto& [node, slot] : record.node_to_slot) store.node_to_slot_.emplace(node, static_cast<std::uint32_t>(slot));
  store.text_hashes_ = std::move(record.extra_map);
  const std::size_t d = store.dimension_;
  store.norms_.reserve(store.slot_to_node_.size());
  for (std::size_t slot = 0; slot < store.slot_to_node_.size(); ++slot) {
    // Slot s starts at value s * d: with dimension 3, slot 2 takes values 6 to 8. The buffer must
    // hold d values for every slot, or the subspan would run past its end.
    store.norms_.push_back(algorithms::l2_norm(std::span<const float>(store.data_).subspan(slot * d, d)));
  }
  return store;
}

// Neither the norms nor the index and its tracker are saved, so a store that is loaded again needs
// its index installed separately.
datatypes::codec::EmbeddingStoreRecord EmbeddingStore::to_record() const {
  datatypes::codec::EmbeddingStoreRecord record;
  record.dimension = dimension_;
  record.data.assign(data_.begin(), data_.end());
  record.node_to_slot.insert(node_to_slot_.begin(), node_to_slot_.end());
  record.slot_to_node = slot_to_node_;
  record.metric = metric_;
  record.extra_text = model_id_;
  record.extra_map.insert(text_hashes_.begin(), text_hashes_.end());
  return record;
}

// Written out because a shared_mutex cannot be copied: the new store gets a lock of its own. The
// index pointer is copied in the body, under the other store's lock, since a query there may be
// replacing it at that moment.
EmbeddingStore::EmbeddingStore(const EmbeddingStore& other)
    : data_(other.data_),
      node_to_slot_(other.node_to_slot_),
      slot_to_node_(other.slot_to_node_),
      metric_(other.metric_),
      model_id_(other.model_id_),
      text_hashes_(other.text_hashes_),
      norms_(other.norms_),
      freshness_(other.freshness_),
      dimension_(other.dimension_) {
  std::shared_lock lock(other.index_lock_);
  index_ = other.index_;
}

std::expected<void, std::string> EmbeddingStore::set_embedding(std::uint64_t node, std::span<const float> vector) {
  // One wrong length would shift every later slot of the buffer.
  if (vector.size() != dimension_) {
    return std::unexpected(fmt::format("embedding of node {} has {} values; the store's dimension is {}", node,
                                       vector.size(), dimension_));
  }
  const float norm = algorithms::l2_norm(vector);
  // len() counts slot_to_node_, so the number for a new node has to be taken before the push_back
  // below. With two vectors of dimension 3 stored, a new node gets slot 2 and its values land at 6
  // to 8. For a known node try_emplace changes nothing and returns the slot it already has.
  const auto [entry, added] = node_to_slot_.try_emplace(node, len());
  const std::uint32_t slot = entry->second;
  if (added) {
    slot_to_node_.push_back(node);
    data_.insert(data_.end(), vector.begin(), vector.end());
    norms_.push_back(norm);
  } else {
    // The vector is overwritten in place, so the slot number and the node's text hash stay as they
    // were.
    std::copy(vector.begin(), vector.end(), data_.begin() + static_cast<std::ptrdiff_t>(slot * dimension_));
    norms_[slot] = norm;
  }
  // A new slot lies past the covered range and is picked up from there.
  if (slot < freshness_.covered()) freshness_.mark(slot);
  return {};
}

// Fills the hole with the last slot, which keeps the buffer dense at the cost of one vector copy.
// Removing node 10 from slots [10, 20, 30] leaves [30, 20].
std::optional<RemovedEmbedding> EmbeddingStore::remove_embedding(std::uint64_t node) {
  const auto entry = node_to_slot_.find(node);
  if (entry == node_to_slot_.end()) return std::nullopt;
  const std::uint32_t slot = entry->second;
  node_to_slot_.erase(entry);
  index_.reset();  // slot numbers are about to change
  freshness_.reset();

  RemovedEmbedding removed;
  removed.slot = slot;
  if (const auto hash = text_hashes_.find(node); hash != text_hashes_.end()) {
    removed.text_hash = hash->second;
    text_hashes_.erase(hash);
  }
  const auto at = [&](std::uint32_t s) { return data_.begin() + static_cast<std::ptrdiff_t>(s * dimension_); };
  // The values must be copied out before the last vector overwrites them.
  removed.values.assign(at(slot), at(slot) + static_cast<std::ptrdiff_t>(dimension_));

  const std::uint32_t last = len() - 1;
  // Skipped for the last slot, and not just to save work: there `moved` would be the removed node
  // itself, and the assignment to node_to_slot_ would bring its erased entry back.
  if (slot != last) {
    const std::uint64_t moved = slot_to_node_[last];
    slot_to_node_[slot] = moved;
    node_to_slot_[moved] = slot;
    std::copy(at(last), at(last) + static_cast<std::ptrdiff_t>(dimension_), at(slot));
    norms_[slot] = norms_[last];
  }
  slot_to_node_.pop_back();
  norms_.pop_back();
  data_.resize(data_.size() - dimension_);
  return removed;
}

// Does nothing if the length does not fit or the node has a vector again. Continuing the removal
// example, restoring 10 to slot 0 of [30, 20] first appends 30 and then overwrites slot 0, giving
// [10, 20, 30]. Several removals have to be undone in reverse order for the slots to match.
void EmbeddingStore::restore_embedding(std::uint64_t node, const RemovedEmbedding& removed) {
  if (removed.values.size() != dimension_ || node_to_slot_.contains(node)) return;
  index_.reset();
  freshness_.reset();
  // A slot beyond the current end is cut back to len(), which makes the restore a plain append.
  // This is also the path for a vector that was removed from the last slot.
  const std::uint32_t slot = std::min(removed.slot, len());
  if (slot < len()) {
    // The node moved into the slot goes back to the end it came from.
    const std::uint64_t moved = slot_to_node_[slot];
    const auto at = data_.begin() + static_cast<std::ptrdiff_t>(slot * dimension_);
    // A separate copy is needed because growing data_ may reallocate it, and a vector may not
    // insert a range of its own elements.
    std::vector<float> moved_values(at, at + static_cast<std::ptrdiff_t>(dimension_));
    slot_to_node_.push_back(moved);
    node_to_slot_[moved] = len() - 1;
    data_.insert(data_.end(), moved_values.begin(), moved_values.end());
    norms_.push_back(norms_[slot]);
    std::copy(removed.values.begin(), removed.values.end(), data_.begin() + static_cast<std::ptrdiff_t>(slot * dimension_));
    slot_to_node_[slot] = node;
    norms_[slot] = algorithms::l2_norm(removed.values);
  } else {
    slot_to_node_.push_back(node);
    data_.insert(data_.end(), removed.values.begin(), removed.values.end());
    norms_.push_back(algorithms::l2_norm(removed.values));
  }
  node_to_slot_[node] = slot;
  if (removed.text_hash.has_value()) text_hashes_[node] = *removed.text_hash;
}

std::optional<std::span<const float>> EmbeddingStore::get_embedding(std::uint64_t node) const {
  const auto found = get_embedding_with_norm(node);
  if (!found) return std::nullopt;
  return found->values;
}

std::optional<EmbeddingWithNorm> EmbeddingStore::get_embedding_with_norm(std::uint64_t node) const {
  const auto entry = node_to_slot_.find(node);
  if (entry == node_to_slot_.end()) return std::nullopt;
  const std::size_t slot = entry->second;
  return EmbeddingWithNorm{std::span<const float>(data_).subspan(slot * dimension_, dimension_), norms_[slot]};
}

bool EmbeddingStore::has_index() const {
  std::shared_lock lock(index_lock_);
  return index_ != nullptr;
}

// A backlog equal to the limit is still folded, one more is not: 900 changed and 100 new slots
// pass at 1000, while 101 new ones make the caller search exactly.
std::optional<HnswRead> EmbeddingStore::index_for_query() const {
  if (const std::uint64_t backlog = pending(); backlog != 0) {
    if (backlog > freshness_.change_threshold()) return std::nullopt;
    // The exclusive lock ends with this block. read_index takes the same lock shared, and a
    // shared_mutex must not be locked again by the thread that already holds it.
    std::unique_lock write(index_lock_);
    fold_pending();
  }
  return read_index();
}

std::optional<HnswRead> EmbeddingStore::read_index() const {
  std::shared_lock lock(index_lock_);
  if (index_ == nullptr) return std::nullopt;
  // The lock moves into the result and stays held until the caller lets go of it. A thread still
  // holding one must not call index_for_query or drop_index on the same store, since the exclusive
  // lock would wait for its own shared one.
  return HnswRead{std::move(lock), index_};
}

void EmbeddingStore::fold_pending() const {
  if (index_ == nullptr) return;
  // Taken only once an index is known to exist, so that without one the recorded changes are not
  // used up.
  const auto delta = freshness_.take_delta(len());
  if (!delta) return;  // another query folded them first
  const std::size_t slots = index_->len;
  // Relinking reads the vectors of slots the index already knows, so each of them must exist in
  // the store's buffers.
  if (!index_->is_valid(dimension_) || slots > len() || data_.size() < slots * dimension_) {
    index_.reset();
    return;
  }
  // Copies of the graph share the index: changes go into a copy that then replaces it.
  auto next = std::make_shared<algorithms::HnswIndex>(*index_);
  // The metric comes from the index and not from metric_, so new links are measured in the same
  // way as the existing ones.
  const algorithms::DistCtx ctx{data_, norms_, dimension_, next->metric};
  const auto apply = [&](std::uint32_t slot) {
    if (slot == next->len) {
      next->insert_with_ctx(slot, ctx);
    } else if (slot < next->len) {
      // A changed slot keeps its level and only has its links chosen anew. The entry point is
      // present here because a slot below len means the index is not empty.
      next->link_slot(slot, next->levels[slot], *next->entry_point, ctx);
    } else {
      return false;  // a gap in the slots: the index cannot take this slot
    }
    return true;
  };
  // If a slot cannot be applied, the half-updated copy is discarded together with the current
  // index, which no longer matches the vectors.
  for (const std::uint32_t slot : delta->changed) {
    if (!apply(slot)) return index_.reset();
  }
  // New slots have to go in by ascending number, as an insertion is accepted only at the index's
  // current length. With a length of 5, slot 5 fits while slot 6 would be a gap.
  for (std::uint32_t slot = delta->old_covered; slot < delta->new_covered; ++slot) {
    if (!apply(slot)) return index_.reset();
  }
  index_ = std::move(next);
}

// The caller has to bring the tracker in line through freshness_mut. Left covering nothing, it
// would count every slot as pending, even those the index already holds.
void EmbeddingStore::set_index(std::shared_ptr<const algorithms::HnswIndex> index) {
  std::unique_lock lock(index_lock_);
  index_ = std::move(index);
}

// Waits for running searches to release their read access. The tracker is reset along with the
// index, so that its coverage does not describe an index that is gone.
bool EmbeddingStore::drop_index() {
  std::unique_lock lock(index_lock_);
  const bool had = index_ != nullptr;
  index_.reset();
  freshness_.reset();
  return had;
}

}  // namespace ombrel::graph::schema
