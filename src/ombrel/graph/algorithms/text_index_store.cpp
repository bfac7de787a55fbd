#include "ombrel/graph/algorithms/text_index_store.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/text/short_text.hpp"
#include "ombrel/graph/dir_graph/detail/unshare.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/storage/node_view.hpp"

namespace ombrel::graph::algorithms {
namespace {

using dir_graph::DirGraph;
using storage::InternedKey;
using text_index::DocText;
using text_index::TextIndex;

std::uint64_t next_serial() {
  static std::atomic<std::uint64_t> serials{0};
  return serials.fetch_add(1, std::memory_order_relaxed) + 1;
}

// A list's texts joined by single spaces; none when it holds anything but texts and nulls.
std::optional<DocumentText> joined_list(std::span<const datatypes::Value> items) {
  std::string text;
  for (const datatypes::Value& item : items) {
    if (item.is_null()) continue;
    if (!item.is(datatypes::Kind::String)) return std::nullopt;
    if (!text.empty()) text += ' ';
    text += item.as_string();
  }
  return text;
}

// What one refresh reads of the graph for the indexed type.
struct Reader {
  const DirGraph& graph;
  std::string_view node_type;
  const std::string& property;
  InternedKey type_key = InternedKey::from_name(node_type);
  InternedKey property_key = InternedKey::from_name(property);

  bool of_type(std::uint32_t slot) const { return graph.backend.node_type_of(slot) == type_key; }
  std::optional<DocumentText> text(std::uint32_t slot) const {
    if (!of_type(slot)) return std::nullopt;
    const auto view = graph.backend.node_view(slot);
    if (!view) return std::nullopt;
    return document_text(*view, node_type, property, property_key);
  }
};

// The documents of `slots` with their texts; `texts` keeps the built ones alive.
std::vector<DocText> doc_texts(const Reader& reader, std::span<const std::uint32_t> slots,
                               std::vector<std::optional<DocumentText>>& texts) {
  texts.reserve(slots.size());
  std::vector<DocText> items;
  items.reserve(slots.size());
  for (const std::uint32_t slot : slots) texts.push_back(reader.text(slot));
  for (std::size_t i = 0; i < slots.size(); ++i) {
    items.push_back({slots[i], texts[i] ? std::optional<std::string_view>(text_of(*texts[i])) : std::nullopt});
  }
  return items;
}

}  // namespace

TextIndexStore::TextIndexStore(std::string property, TextIndex index, std::uint64_t skipped, IndexFreshness freshness)
    : property_(std::move(property)),
      index_(std::make_shared<TextIndex>(std::move(index))),
      current_(index_.get()),
      skipped_(skipped),
      serial_(next_serial()),
      freshness_(std::move(freshness)) {}

TextIndexStore::TextIndexStore(const TextIndexStore& other)
    : property_(other.property_),
      index_((std::shared_lock(other.lock_), std::make_shared<TextIndex>(*other.index_))),
      current_(index_.get()),
      skipped_(other.skipped_),
      generation_(other.generation()),
      serial_(next_serial()),
      freshness_(other.freshness_) {}

PinnedTextIndex TextIndexStore::pin() const {
  const std::shared_lock lock(lock_);
  return PinnedTextIndex{index_, generation()};
}

TextIndex& TextIndexStore::index_for_change() {
  if (index_.use_count() == 1) {
    // Orders our writes after the reads of the pins released last.
    std::atomic_thread_fence(std::memory_order_acquire);
    return *index_;
  }
  publish(std::make_shared<TextIndex>(*index_));
  return *index_;
}

void TextIndexStore::publish(std::shared_ptr<TextIndex> index) {
  index_ = std::move(index);
  current_.store(index_.get(), std::memory_order_release);
}

bool TextIndexStore::remove_document(std::uint32_t node) {
  const std::unique_lock lock(lock_);
  if (index_->docs.find(node) == nullptr) return false;
  return index_for_change().remove_doc(node);
}

void TextIndexStore::note_document_restored(std::uint32_t node) {
  if (node < freshness_.covered()) freshness_.mark(node);
}

std::uint64_t TextIndexStore::pending(const DirGraph& graph) const {
  return freshness_.backlog(graph.backend.node_slot_bound());
}

bool TextIndexStore::can_auto_refresh(const DirGraph& graph) const {
  const std::uint64_t n = pending(graph);
  return n != 0 && n <= freshness_.change_threshold();
}

std::pair<TextIndex, std::uint64_t> TextIndexStore::rebuilt(const DirGraph& graph, std::string_view node_type) const {
  const Reader reader{graph, node_type, property_};
  std::vector<std::uint32_t> slots;
  if (const auto nodes = graph.type_indices.get(node_type)) slots = nodes->to_vec();
  std::vector<std::optional<DocumentText>> texts;
  std::uint64_t skipped = 0;
  std::vector<DocText> items;
  texts.reserve(slots.size());
  for (const std::uint32_t slot : slots) {
    const auto view = graph.backend.node_view(slot);
    if (!view) continue;
    texts.push_back(document_text(*view, node_type, property_, reader.property_key));
    if (!texts.back()) {
      ++skipped;
      continue;
    }
    items.push_back({slot, text_of(*texts.back())});
  }
  return {TextIndex::rebuild_from(items), skipped};
}

RefreshPath TextIndexStore::refresh(const DirGraph& graph, std::string_view node_type) {
  std::unique_lock lock(lock_);
  const auto delta = freshness_.take_delta(graph.backend.node_slot_bound());
  if (!delta) return RefreshPath::Nothing;
  const Reader reader{graph, node_type, property_};
  // Changed slots lie below the old bound, so no slot is listed twice.
  std::vector<std::uint32_t> work(delta->changed.begin(), delta->changed.end());
  for (std::uint32_t slot = delta->old_covered; slot < delta->new_covered; ++slot) work.push_back(slot);
  const auto relevant = static_cast<std::size_t>(std::count_if(work.begin(), work.end(), [&](std::uint32_t slot) {
    return reader.of_type(slot) || index_->docs.find(slot) != nullptr;
  }));
  const std::size_t limit = index_->doc_count() >= kLargeIndex ? kLargeRebuildLimit : kRebuildLimit;
  RefreshPath path;
  if (relevant > limit) {
    auto [index, skipped] = rebuilt(graph, node_type);
    publish(std::make_shared<TextIndex>(std::move(index)));
    skipped_ = skipped;
    path = RefreshPath::Rebuild;
  } else if (relevant >= kBatchThreshold) {
    std::vector<std::optional<DocumentText>> texts;
    index_for_change().replace_batch(doc_texts(reader, work, texts));
    path = RefreshPath::Batch;
  } else {
    TextIndex& index = index_for_change();
    for (const std::uint32_t slot : work) {
      const auto text = reader.text(slot);
      index.replace_doc(slot, text ? std::optional<std::string_view>(text_of(*text)) : std::nullopt);
    }
    path = RefreshPath::OneByOne;
  }
  generation_.fetch_add(1, std::memory_order_acq_rel);
  return path;
}

std::optional<DocumentText> document_text(const storage::NodeView& view, std::string_view node_type,
                                          std::string_view property, InternedKey key) {
  storage::StrField field = view.resolved_field_str(node_type, property, key);
  if (auto* borrowed = std::get_if<storage::StrBorrowed>(&field)) return borrowed->text;
  if (auto* owned = std::get_if<storage::StrOwned>(&field)) return std::move(owned->text);
  if (std::holds_alternative<storage::StrMissing>(field)) return std::nullopt;
  const auto value = view.resolved_field(node_type, property, key);
  if (!value || !(*value)->is(datatypes::Kind::List)) return std::nullopt;
  return joined_list((*value)->as_list());
}

const TextIndexStore* text_index_store(const DirGraph& graph, std::string_view node_type, std::string_view property) {
  for (const auto& [key, store] : graph.text_indexes) {
    if (common::text::same_text(key.first, node_type) && common::text::same_text(key.second, property)) {
      return store.get();
    }
  }
  return nullptr;
}

RefreshPath refresh_text_index(DirGraph& graph, std::string_view node_type, std::string_view property) {
  for (auto& [key, store] : graph.text_indexes) {
    if (key.first == node_type && key.second == property) {
      return dir_graph::detail::unshare(store).refresh(graph, node_type);
    }
  }
  return RefreshPath::Nothing;
}

std::vector<TextIndexEntry> list_text_indexes(const DirGraph& graph) {
  std::vector<TextIndexEntry> entries;
  for (const auto& [key, store] : graph.text_indexes) entries.push_back({key.first, key.second, store.get()});
  return entries;  // the map is ordered by (node type, property)
}

bool drop_text_index(DirGraph& graph, std::string_view node_type, std::string_view property) {
  if (!graph.text_indexes.erase({std::string(node_type), std::string(property)})) return false;
  ++graph.generation;
  return true;
}

std::string missing_text_index_error(const DirGraph& graph, std::string_view node_type, std::string_view property) {
  std::string message = fmt::format(
      "text_bm25(): no text index on '{0}.{1}'. BM25 ranking is opt-in — build one with build_text_index('{0}', "
      "'{1}'); every binding reaches it (the Python module's build_text_index, the native library's "
      "build_text_index and the C ABI's ombrel_session_build_text_index).",
      node_type, property);
  std::vector<std::string_view> indexed;
  for (const TextIndexEntry& entry : list_text_indexes(graph)) {
    if (entry.node_type == node_type) indexed.push_back(entry.property);
  }
  if (indexed.empty()) return message;
  return fmt::format("{} Indexed on '{}' today: {}.", message, node_type, fmt::join(indexed, ", "));
}

void fill_underfilled_tail(std::vector<std::pair<std::size_t, datatypes::Value>>& rows, std::size_t population,
                           std::size_t k) {
  if (rows.size() >= k) return;
  std::vector<std::size_t> present;
  present.reserve(rows.size());
  for (const auto& row : rows) present.push_back(row.first);
  std::sort(present.begin(), present.end());
  for (std::size_t position = 0; position < population && rows.size() < k; ++position) {
    if (!std::binary_search(present.begin(), present.end(), position)) {
      rows.emplace_back(position, datatypes::Value::float64(0.0));
    }
  }
}

}  // namespace ombrel::graph::algorithms
