/*
 * Writes single cells and titles into a store, adding or retyping columns as the values demand. A
 * property write finds or appends the key's slot, pads the column to the row, stores the value and
 * then brings the null overrides in line, so that a removed value does not reappear from the base
 * or the overflow. Columns and the override set are made private before they change, since copies
 * of the store may share them.
 */
#include <string>

#include "ombrel/graph/storage/column_store/column_store.hpp"
#include "ombrel/graph/storage/mapped/mmap_column_store.hpp"
#include "ombrel/graph/storage/detail/shared_elsewhere.hpp"

namespace ombrel::graph::storage::column_store {
namespace {

// The column type a declared type names when creating a column on write; none for names
// outside the recognised set ("mixed" included), which fall back to the value's kind.
std::optional<std::string_view> declared_column_type(std::optional<std::string_view> declared) {
  if (!declared || declared->empty()) return std::nullopt;
  const ColumnKind kind = kind_from_type_str(*declared);
  if (kind == ColumnKind::Mixed) return std::nullopt;
  return kind_name(kind);
}

std::uint64_t override_entry(std::uint32_t row, std::uint16_t slot) { return (std::uint64_t(row) << 16) | slot; }

}  // namespace

std::expected<bool, OmError> ColumnStore::set(std::uint32_t row, InternedKey key, const Value& value,
                                              std::optional<std::string_view> declared_type) {
  if (row >= row_count_) return false;
  // The declared type matters for a new column alone; an existing column keeps its type until a
  // value does not fit.
  if (const auto slot = slot_of(key)) return set_at_slot(row, *slot, value);
  const std::string_view type = declared_column_type(declared_type).value_or(type_name_of_value(value));
  auto slot = append_column_typed(key, type);
  if (!slot) return std::unexpected(std::move(slot.error()));
  return set_at_slot(row, *slot, value);
}

bool ColumnStore::set_at_slot(std::uint32_t row, std::uint16_t slot, const Value& value) {
  if (row >= row_count_ || slot >= columns_.size()) return false;
  TypedColumn& column = TypedColumn::make_mut(columns_[slot]);
  // Writing row 7 to a column of 3 cells first pads it to 8.
  column.pad_to(row + 1);
  // A true result means the typed column did not take the value. The demotion puts a new column in
  // the slot, so the second try goes through columns_ and not through `column`, which refers to
  // the old one.
  if (column.set(row, value)) {
    demote_to_mixed(slot);
    (void)columns_[slot]->set(row, value);
  }
  // Needed for real values too, which must clear the override of an earlier removal.
  record_null_override(row, slot, value.is_null());
  return true;
}

void ColumnStore::record_null_override(std::uint32_t row, std::uint16_t slot, bool value_is_null) {
  const std::uint64_t entry = override_entry(row, slot);
  // Without a base or overflow nothing lies under the cell, so a null there needs no override.
  if (value_is_null && (base_ || overflow_offsets_)) {
    if (!null_overrides_) null_overrides_ = std::make_shared<OverrideSet>();
    if (storage::detail::shared_elsewhere(null_overrides_)) null_overrides_ = std::make_shared<OverrideSet>(*null_overrides_);
    null_overrides_->insert(entry);
    return;
  }
  if (!null_overrides_ || !null_overrides_->contains(entry)) return;
  if (storage::detail::shared_elsewhere(null_overrides_)) null_overrides_ = std::make_shared<OverrideSet>(*null_overrides_);
  null_overrides_->erase(entry);
  if (null_overrides_->empty()) null_overrides_.reset();
}

void ColumnStore::demote_to_mixed(std::uint16_t slot) {
  spill_dirty_ = true;
  columns_[slot] = std::make_shared<TypedColumn>(columns_.at(slot)->mixed_copy());
}

void ColumnStore::build_title_from_base() {
  spill_dirty_ = true;
  std::vector<Value> titles;
  titles.reserve(base_->row_count());
  for (std::uint32_t r = 0; r < base_->row_count(); ++r) titles.push_back(base_->get_title(r).value_or(Value()));
  title_column_ = std::make_shared<TypedColumn>(TypedColumn::mixed(std::move(titles)));
}

bool ColumnStore::set_title(std::uint32_t row, const Value& value) {
  if (row >= row_count_) return false;
  if (!title_column_) {
    if (!base_) return false;
    build_title_from_base();
  }
  TypedColumn& title = TypedColumn::make_mut(title_column_);
  // Title cells are not padded here as property cells are, so a row past the column's end is
  // refused.
  if (row >= title.row_count()) return false;
  if (title.set(row, value)) {
    title.convert_to_mixed();
    (void)title.set(row, value);
  }
  return true;
}

}  // namespace ombrel::graph::storage::column_store
