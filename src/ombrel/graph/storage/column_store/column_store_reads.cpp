/*
 * Answers reads of one cell or a whole row by layering its sources. The store's own column comes
 * first; a null cell there falls through to the null overrides, which end the search, and then to
 * the mapped base or, without one, to the overflow blobs. Single-cell reads walk these layers in
 * get_in_slot, contains_value and str_field, which must keep the same order to agree with each
 * other. Whole-row reads take the own columns first and filter the lower layer through
 * overrides_base.
 */
#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/storage/column_store/column_store.hpp"
#include "ombrel/graph/storage/mapped/mmap_column_store.hpp"

namespace ombrel::graph::storage::column_store {

std::optional<Value> ColumnStore::get_cow(std::uint32_t row, InternedKey key) const {
  return get_in_slot(row, slot_of(key), key);
}

std::optional<Value> ColumnStore::get_cow_at(std::uint32_t row, std::uint16_t slot, InternedKey key) const {
  const auto keys = schema_->keys();
  // A slot kept from an earlier lookup may hold another key, or none, after the schema changed, so
  // it is compared before use.
  if (slot >= keys.size() || !(keys[slot] == key)) return get_cow(row, key);
  return get_in_slot(row, slot, key);
}

std::optional<Value> ColumnStore::get_in_slot(std::uint32_t row, std::optional<std::uint16_t> slot,
                                              InternedKey key) const {
  if (row >= row_count_ || is_removed(row)) return std::nullopt;
  if (slot && *slot < columns_.size()) {
    // A null cell decides nothing by itself: it may be padding from a write to a later row, so the
    // search goes on below.
    if (auto value = columns_[*slot]->get(row)) return value;
  }
  // Must come before the base and the overflow, which still hold the value that was removed.
  if (is_null_override(row, key)) return std::nullopt;
  if (base_) return base_->get(row, key);
  return get_overflow_property(row, key);
}

bool ColumnStore::contains_value(std::uint32_t row, InternedKey key) const {
  if (row >= row_count_ || is_removed(row)) return false;
  if (const auto slot = slot_of(key); slot && *slot < columns_.size() && columns_[*slot]->has_value(row)) return true;
  if (is_null_override(row, key)) return false;
  if (base_) return base_->get(row, key).has_value();
  return get_overflow_property(row, key).has_value();
}

StrField ColumnStore::str_field(std::uint32_t row, InternedKey key) const {
  if (row >= row_count_ || is_removed(row)) return StrMissing{};
  if (const auto slot = slot_of(key); slot && *slot < columns_.size()) {
    StrField field = columns_[*slot]->str_field(row);
    // Any answer but StrMissing ends the search, so a value that is not a string hides a string in
    // the base.
    if (!std::holds_alternative<StrMissing>(field)) return field;
  }
  if (is_null_override(row, key)) return StrMissing{};
  if (base_) return base_->str_field(row, key);
  const auto value = get_overflow_property(row, key);
  if (!value) return StrMissing{};
  // The decoded value is local to this call, so its text is handed out as a copy and not as a
  // view.
  if (value->is(datatypes::Kind::String)) return StrOwned{std::string(value->as_string())};
  return StrNotString{};
}

std::optional<std::string_view> ColumnStore::get_str_by_slot(std::uint32_t row, std::uint16_t slot) const {
  if (slot >= columns_.size()) return std::nullopt;
  return columns_[slot]->text_at(row);
}

void ColumnStore::row_properties_into(std::uint32_t row, std::vector<KeyValue>& out) const {
  out.clear();
  if (row >= row_count_ || is_removed(row)) return;
  const auto keys = schema_->keys();
  for (std::size_t slot = 0; slot < columns_.size() && slot < keys.size(); ++slot) {
    if (auto value = columns_[slot]->get(row)) out.emplace_back(keys[slot], std::move(*value));
  }
  std::vector<KeyValue> further;
  if (base_) {
    base_->append_row_properties(row, further);
  } else {
    further = overflow_row_properties(row);
  }
  // Leaves out pairs this store has rewritten or removed. If the base has 30 for a key and the own
  // column 31, `out` already holds 31 and the base's pair is skipped, so the key does not come
  // twice.
  for (auto& pair : further) {
    if (!overrides_base(row, pair.first)) out.push_back(std::move(pair));
  }
}

void ColumnStore::row_keys_into(std::uint32_t row, std::vector<InternedKey>& out) const {
  out.clear();
  if (row >= row_count_ || is_removed(row)) return;
  const auto keys = schema_->keys();
  for (std::size_t slot = 0; slot < columns_.size() && slot < keys.size(); ++slot) {
    if (columns_[slot]->has_value(row)) out.push_back(keys[slot]);
  }
  std::vector<InternedKey> further;
  if (base_) {
    base_->append_row_keys(row, further);
  } else {
    for (const auto& pair : overflow_row_properties(row)) further.push_back(pair.first);
  }
  for (const InternedKey key : further) {
    if (!overrides_base(row, key)) out.push_back(key);
  }
}

bool ColumnStore::overrides_base(std::uint32_t row, InternedKey key) const {
  const auto slot = slot_of(key);
  // Own cells and null overrides are both filed by slot, so a key without a slot can have neither.
  if (!slot) return false;
  if (*slot < columns_.size() && columns_[*slot]->has_value(row)) return true;
  // Row 2, slot 5 is looked up as 2 * 65536 + 5 = 131077.
  return null_overrides_ && null_overrides_->contains((std::uint64_t(row) << 16) | *slot);
}

bool ColumnStore::is_null_override(std::uint32_t row, InternedKey key) const {
  if (!null_overrides_) return false;
  const auto slot = slot_of(key);
  return slot && null_overrides_->contains((std::uint64_t(row) << 16) | *slot);
}

// The result borrows both arrays, so it must not outlive this store's hold on them.
std::optional<overflow::OverflowBytes> ColumnStore::own_overflow() const {
  if (!overflow_offsets_ || !overflow_data_) return std::nullopt;
  return overflow::OverflowBytes{overflow_offsets_->as_raw_bytes(), overflow_data_->as_raw_bytes()};
}

// Reads the blob alone; own cells and null overrides are the caller's to consult first.
std::optional<Value> ColumnStore::get_overflow_property(std::uint32_t row, InternedKey key) const {
  const auto overflow = own_overflow();
  if (!overflow) return std::nullopt;
  const auto blob = overflow::row_blob(*overflow, row);
  if (!blob) return std::nullopt;
  return overflow::scan_blob(*blob, key);
}

std::vector<KeyValue> ColumnStore::overflow_row_properties(std::uint32_t row) const {
  const auto overflow = own_overflow();
  if (!overflow) return {};
  const auto blob = overflow::row_blob(*overflow, row);
  if (!blob) return {};
  return overflow::decode_blob(*blob);
}

std::optional<overflow::OverflowBytes> ColumnStore::base_overflow_bytes() const {
  if (base_) return base_->overflow_bytes();
  return own_overflow();
}

std::optional<EffectiveOverflow> ColumnStore::effective_overflow_bytes() const {
  const auto stored = base_overflow_bytes();
  if (!stored) return std::nullopt;
  // With no own columns and no overrides nothing can differ from the stored bytes, so they are
  // lent out without a rebuild.
  if (columns_.empty() && !null_overrides_) return EffectiveOverflow{std::nullopt, *stored};
  EffectiveOverflow out{overflow::rebuild_without(*stored, [this](std::uint32_t row, InternedKey key) {
                          return overrides_base(row, key);
                        }),
                        {}};
  // Taken after `owned` is in place, because the view points into it.
  out.view = out.owned->view();
  return out;
}

// The pointers are replaced and the old arrays left untouched, so a copy of this store made
// earlier keeps its overflow.
void ColumnStore::set_overflow(MmapOrVec<std::uint64_t> offsets, MmapBytes data) {
  overflow_offsets_ = std::make_shared<const MmapOrVec<std::uint64_t>>(std::move(offsets));
  overflow_data_ = std::make_shared<const MmapBytes>(std::move(data));
}

}  // namespace ombrel::graph::storage::column_store
