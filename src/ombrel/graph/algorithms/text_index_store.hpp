#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/algorithms/text_index/text_index.hpp"
#include "ombrel/graph/index_freshness.hpp"
#include "ombrel/graph/storage/interned_key.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph
namespace ombrel::graph::storage {
class NodeView;
}  // namespace ombrel::graph::storage

namespace ombrel::graph::algorithms {

// A shared hold on a store's index for one query; a refresh waits until it is dropped.
struct TextIndexRead {
  std::shared_lock<std::shared_mutex> lock;
  const text_index::TextIndex* index = nullptr;

  // The best k documents sharing a query term, best first, equal scores by ascending slot.
  std::vector<text_index::TextHit> top_k(std::span<const text_index::QueryTerm> terms, std::size_t k) const {
    return index->top_k(terms, k);
  }
};

// A store's index held as it was when pinned, and the store's generation then.
struct PinnedTextIndex {
  std::shared_ptr<const text_index::TextIndex> index;
  std::uint64_t generation = 0;
};

// Which way a refresh brought its index up to date.
enum class RefreshPath : std::uint8_t { Nothing, OneByOne, Batch, Rebuild };

// The BM25 index of one (node type, property) pair with the bookkeeping that tells whether it
// still matches the graph. Queries read the index under the shared side of its lock, or
// through a pin without it; a refresh holds the exclusive side throughout. The tracker has its
// own mutex and the generation and serial are read without a lock.
class TextIndexStore {
 public:
  // Full rebuilds above this many relevant changes; above kLargeRebuildLimit for an index of
  // at least kLargeIndex documents. From kBatchThreshold changes on, documents go in batches.
  static constexpr std::size_t kRebuildLimit = 1500;
  static constexpr std::size_t kLargeRebuildLimit = 5000;
  static constexpr std::size_t kLargeIndex = 20000;
  static constexpr std::size_t kBatchThreshold = 100;

  // A store of `index` over the text of `property`, at generation 0. The graph loader passes
  // the saved parts; a new store passes an empty index and a tracker covering the graph.
  TextIndexStore(std::string property, text_index::TextIndex index, std::uint64_t skipped, IndexFreshness freshness);
  // A store of its own with a copy of the index, taken under the source's read lock.
  TextIndexStore(const TextIndexStore& other);
  TextIndexStore& operator=(const TextIndexStore&) = delete;

  const std::string& property() const { return property_; }
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
  // A number no other store of this process has, a copy included.
  std::uint64_t serial() const { return serial_; }
  // Nodes of the type without text at the last full rebuild.
  std::uint64_t skipped() const { return skipped_; }
  const IndexFreshness& freshness() const { return freshness_; }
  IndexFreshness& freshness_mut() { return freshness_; }

  TextIndexRead read() const { return TextIndexRead{std::shared_lock(lock_), index_.get()}; }
  // The index as it is now, kept alive by the pin. The store never changes a pinned index:
  // a change made while a pin is held goes into a copy, which then becomes the store's index.
  PinnedTextIndex pin() const;
  // Whether `pinned` (from pin()) is still the store's index, unchanged since it was pinned,
  // so that it may be read without the lock. Never waits.
  bool holds(const text_index::TextIndex* pinned) const { return current_.load(std::memory_order_acquire) == pinned; }
  // Takes the node's document out of the index (the node was deleted); false when it had none.
  bool remove_document(std::uint32_t node);
  // The node's document is to be indexed again (its deletion was rolled back): marks it
  // changed when the index covers its slot.
  void note_document_restored(std::uint32_t node);
  // Changed slots plus node slots the index does not cover yet.
  std::uint64_t pending(const dir_graph::DirGraph& graph) const;
  bool is_stale(const dir_graph::DirGraph& graph) const { return pending(graph) != 0; }
  // Whether a query may refresh the index in place: something and at most the limit pending.
  bool can_auto_refresh(const dir_graph::DirGraph& graph) const;
  // Brings the index up to date with the nodes of `node_type`; the generation moves when
  // something was applied.
  RefreshPath refresh(const dir_graph::DirGraph& graph, std::string_view node_type);

 private:
  // The texts of the type's nodes from the type index, counting those without one.
  std::pair<text_index::TextIndex, std::uint64_t> rebuilt(const dir_graph::DirGraph& graph,
                                                         std::string_view node_type) const;

  // The index to change under the exclusive lock: a copy replaces it first when it is pinned.
  text_index::TextIndex& index_for_change();
  // Makes `index` the store's index, under the exclusive lock.
  void publish(std::shared_ptr<text_index::TextIndex> index);

  std::string property_;
  // Guarded by lock_: the index and skipped_.
  mutable std::shared_mutex lock_;
  std::shared_ptr<text_index::TextIndex> index_;
  std::atomic<const text_index::TextIndex*> current_{nullptr};  // index_, for holds() to read without the lock
  std::uint64_t skipped_;
  std::atomic<std::uint64_t> generation_{0};
  std::uint64_t serial_;
  IndexFreshness freshness_;
};

// A node's text for the index: borrowed from the node, or built.
using DocumentText = std::variant<std::string_view, std::string>;

inline std::string_view text_of(const DocumentText& text) {
  if (const auto* borrowed = std::get_if<std::string_view>(&text)) return *borrowed;
  return std::get<std::string>(text);
}

// The text of `property` (whose key is `key`) of the node in `view`: a text; a list's texts
// joined by single spaces, nulls skipped; none for any other value, a list holding one, or
// an absent property. Borrowed texts live as long as the node is not changed.
std::optional<DocumentText> document_text(const storage::NodeView& view, std::string_view node_type,
                                          std::string_view property, storage::InternedKey key);

// The store of (node type, property); nullptr when there is none. Allocates nothing.
const TextIndexStore* text_index_store(const dir_graph::DirGraph& graph, std::string_view node_type,
                                       std::string_view property);
// Refreshes the store of (node type, property) when there is one; a store that other copies
// of the graph share is copied first. Nothing, when there is no store.
RefreshPath refresh_text_index(dir_graph::DirGraph& graph, std::string_view node_type, std::string_view property);

// One indexed pair of a graph.
struct TextIndexEntry {
  std::string_view node_type;
  std::string_view property;
  const TextIndexStore* store = nullptr;
};
// The graph's text indexes by node type, then property (bytes); borrowed from the graph.
std::vector<TextIndexEntry> list_text_indexes(const dir_graph::DirGraph& graph);
// Removes the index of (node type, property) and raises the graph's version; false, with
// nothing changed, when there is none.
bool drop_text_index(dir_graph::DirGraph& graph, std::string_view node_type, std::string_view property);
// The message for a query that needs a text index (node type, property) the graph lacks,
// naming the type's indexed properties when it has any.
std::string missing_text_index_error(const dir_graph::DirGraph& graph, std::string_view node_type,
                                     std::string_view property);

// Completes a top-k of fewer than k (row position, score) rows with (position, 0.0) for the
// lowest positions below `population` not yet present, until k rows are held.
void fill_underfilled_tail(std::vector<std::pair<std::size_t, datatypes::Value>>& rows, std::size_t population,
                           std::size_t k);

}  // namespace ombrel::graph::algorithms
