/*
 * Stores the nodes of one type as rows over typed columns, one column per schema key, with ids and
 * titles in two columns of their own. For a new row the id and title go in first; the property
 * push then completes the row, or on refusal cuts those two columns back. A key's schema slot is
 * also its index in the column list, so both must grow together. Columns and schema are held by
 * shared handles and are made writable before a change.
 */
#include "ombrel/graph/storage/column_store/column_store.hpp"

#include <atomic>
#include <cassert>
#include <limits>

#include <fmt/format.h>

#include "ombrel/graph/storage/mapped/mmap_column_store.hpp"
#include "ombrel/graph/storage/string_interner.hpp"
#include "ombrel/graph/storage/detail/shared_elsewhere.hpp"

namespace ombrel::graph::storage::column_store {
namespace {

// Process-wide counter that gives each newly built or cloned store its own token; being atomic, it
// can be drawn from by several threads at once.
std::atomic<std::uint64_t> NEXT_SPILL_TOKEN{0};

constexpr std::uint32_t kNoPair = 0xFFFFFFFF;
// Rows are counted in 32 bits. The check refuses a row once the count is 4294967295, so adding one
// to the count cannot wrap to 0.
constexpr std::uint64_t kMaxRows = std::numeric_limits<std::uint32_t>::max();

OmError row_limit_error() {
  return OmError(OmError::Argument{fmt::format("a node type holds at most {} rows; the row cannot be added", kMaxRows)});
}

}  // namespace

ColumnStore::ColumnStore()
    : schema_(std::make_shared<const TypeSchema>()), spill_token_(NEXT_SPILL_TOKEN.fetch_add(1)) {}

std::expected<ColumnStore, OmError> ColumnStore::create(std::shared_ptr<const TypeSchema> schema,
                                                        const DeclaredTypes& declared,
                                                        const StringInterner& interner) {
  ColumnStore store;
  // Columns are appended in the order of the schema's keys, which makes each key's slot the index
  // of its column. A key without a declared type gets a mixed column.
  for (const InternedKey key : schema->keys()) {
    auto name = interner.resolve(key);
    if (!name) return std::unexpected(std::move(name.error()));
    const auto type = declared.find(std::string(*name));
    store.columns_.push_back(
        std::make_shared<TypedColumn>(TypedColumn::from_type_str(type == declared.end() ? "mixed" : type->second)));
  }
  store.schema_ = std::move(schema);
  return store;
}

ColumnStore ColumnStore::overlay(std::shared_ptr<const mapped::MmapColumnStore> base) {
  ColumnStore store;
  // The count is read before `base` is moved away. New rows are numbered after those of the base:
  // with 100 base rows the first one added is row 100.
  store.row_count_ = base->row_count();
  store.base_ = std::move(base);
  return store;
}

ColumnStore ColumnStore::clone() const {
  // Copies the handles, so both stores refer to the same columns until one is written. The new
  // token and the dirty mark keep the copy from being taken for the store it came from.
  ColumnStore copy(*this);
  copy.slot_scratch_.clear();
  copy.spill_token_ = NEXT_SPILL_TOKEN.fetch_add(1);
  copy.spill_dirty_ = true;
  return copy;
}

void ColumnStore::push_cell(ColumnHandle& column, const Value& value, bool create_as_string) {
  spill_dirty_ = true;
  if (!column) {
    // A first value of Null would make a mixed column by its kind. Titles ask for string instead,
    // whatever the first value is.
    column = std::make_shared<TypedColumn>(TypedColumn::from_type_str(create_as_string ? "string" : type_name_of_value(value)));
  }
  TypedColumn& cells = TypedColumn::make_mut_for_append(column, value);
  if (cells.push(value)) return;
  // A refused value turns the whole column to mixed, which accepts every kind, and is then pushed
  // again.
  cells.convert_to_mixed();
  (void)cells.push(value);
}

void ColumnStore::push_id(const Value& value) { push_cell(id_column_, value, false); }
void ColumnStore::push_title(const Value& value) { push_cell(title_column_, value, true); }

std::expected<void, OmError> ColumnStore::check_row_fits(std::span<const KeyValue> pairs) const {
  if (row_count_ >= kMaxRows) return std::unexpected(row_limit_error());
  return check_keys_fit(pairs);
}

std::expected<void, OmError> ColumnStore::check_keys_fit(std::span<const KeyValue> pairs) const {
  // A set, so that a new key listed twice in the row counts as one new column.
  std::unordered_set<InternedKey, InternedKeyHash> added;
  for (const auto& [key, value] : pairs) {
    if (!slot_of(key)) added.insert(key);
  }
  if (schema_->size() + added.size() <= TypeSchema::kMaxKeys) return {};
  // Tries the keys on a copy when the count exceeds the limit, which yields the schema's own error
  // and leaves the real schema as it was.
  TypeSchema probe = *schema_;
  for (const InternedKey key : added) {
    if (auto slot = probe.add_key(key); !slot) return std::unexpected(std::move(slot.error()));
  }
  return {};
}

std::expected<std::uint32_t, OmError> ColumnStore::push_row(std::span<const KeyValue> pairs) {
  // All checks come before the first new column, so a refused row leaves no added keys behind. It
  // is also why the result of append_column_typed can be ignored below.
  if (auto fits = check_row_fits(pairs); !fits) return refuse_row(std::move(fits.error()));
  for (const auto& [key, value] : pairs) {
    if (!slot_of(key)) (void)append_column_typed(key, type_name_of_value(value));
  }
  std::vector<std::uint32_t> scratch = std::move(slot_scratch_);
  // Sized after the new columns exist, one entry per slot. For pairs a=1, b=2, a=3 with a in slot
  // 0 and b in slot 1 it becomes [2, 1]: the last value of a repeated key wins. The vector is kept
  // between calls to reuse its memory.
  scratch.assign(columns_.size(), kNoPair);
  for (std::size_t p = 0; p < pairs.size(); ++p) scratch[*slot_of(pairs[p].first)] = static_cast<std::uint32_t>(p);
  return push_cells(pairs, std::move(scratch));
}

std::expected<std::uint32_t, OmError> ColumnStore::push_row_at(std::span<const KeyValue> pairs,
                                                               std::span<const std::uint16_t> slots) {
  if (row_count_ >= kMaxRows) return refuse_row(row_limit_error());
  std::vector<std::uint32_t> scratch = std::move(slot_scratch_);
  scratch.assign(columns_.size(), kNoPair);
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    // The caller must pass the slot of each pair's key, already in the schema. The assert checks
    // this only in builds that keep asserts; otherwise a wrong slot puts the value in another
    // key's column.
    assert(slot_of(pairs[p].first) == slots[p]);
    scratch[slots[p]] = static_cast<std::uint32_t>(p);
  }
  return push_cells(pairs, std::move(scratch));
}

std::unexpected<OmError> ColumnStore::refuse_row(OmError error) {
  // Drops an id or title already pushed for the refused row, so that the next row's cells do not
  // land one place too far.
  if (id_column_) TypedColumn::make_mut(id_column_).truncate_rows(row_count_);
  if (title_column_) TypedColumn::make_mut(title_column_).truncate_rows(row_count_);
  return std::unexpected(std::move(error));
}

std::uint32_t ColumnStore::push_cells(std::span<const KeyValue> pairs, std::vector<std::uint32_t> scratch) {
  spill_dirty_ = true;
  const std::uint32_t row = row_count_;
  // A column the row gives no value is left as it is: it reads null past its end, so a CREATE
  // touches only the columns it fills, and they catch up on the rows they missed here.
  for (std::size_t slot = 0; slot < columns_.size(); ++slot) {
    if (scratch[slot] == kNoPair) continue;
    const Value& value = pairs[scratch[slot]].second;
    TypedColumn& column = TypedColumn::make_mut_for_append(columns_[slot], value);
    // Fills the gap with nulls first: a column with 2 cells gets nulls for rows 2, 3 and 4 before
    // the value of row 5.
    column.pad_to(row);
    if (!column.push(value)) {
      // The second push goes through columns_[slot] again, not through the `column` reference
      // taken before the demotion.
      demote_to_mixed(static_cast<std::uint16_t>(slot));
      (void)columns_[slot]->push(value);
    }
  }
  slot_scratch_ = std::move(scratch);
  pad_id_and_title(row);
  row_count_ = row + 1;
  row_flags_.push_back(0);
  return row;
}

void ColumnStore::pad_id_and_title(std::uint32_t row) {
  for (ColumnHandle* column : {&id_column_, &title_column_}) {
    // An id already pushed for row 5 makes the column 6 cells long and is left alone; at 5 cells
    // it gets a null. A column that was never created stays absent.
    if (*column && (*column)->row_count() <= row) TypedColumn::make_mut_for_append(*column, Value()).push_null();
  }
}

TypeSchema& ColumnStore::schema_mut() {
  // Copies the schema unless this store made the object itself and is its sole holder. A clone
  // inherits schema_owned_ as true, but then both hold the same schema, so the sharing test still
  // forces a copy.
  if (!schema_owned_ || detail::shared_elsewhere(schema_)) {
    schema_ = std::make_shared<TypeSchema>(*schema_);
    schema_owned_ = true;
  }
  // The object was made non-const just above (or by an earlier call) and nobody else holds it.
  return const_cast<TypeSchema&>(*schema_);
}

std::expected<std::uint16_t, OmError> ColumnStore::append_column_typed(InternedKey key, std::string_view type_name) {
  // The key is added first: if the schema refuses it, no column is appended and slots still match
  // column indexes.
  auto slot = schema_mut().add_key(key);
  if (!slot) return std::unexpected(std::move(slot.error()));
  spill_dirty_ = true;
  auto column = std::make_shared<TypedColumn>(TypedColumn::from_type_str(type_name));
  // Existing rows have no value for the new key, so they are filled with null and the next push
  // lands on the right row.
  for (std::uint32_t r = 0; r < row_count_; ++r) column->push_null();
  columns_.push_back(std::move(column));
  return *slot;
}

const TypedColumn* ColumnStore::column(std::uint16_t slot) const {
  return slot < columns_.size() ? columns_[slot].get() : nullptr;
}

void ColumnStore::set_row_removed(std::uint32_t row, bool removed) {
  // Skips a flag that already has the wanted state, so that marking a row twice does not count it
  // twice in removed_rows_.
  if (row >= row_flags_.size() || is_removed(row) == removed) return;
  row_flags_[row] = removed ? 1 : 0;
  if (removed) {
    ++removed_rows_;
  } else {
    --removed_rows_;
  }
}

}  // namespace ombrel::graph::storage::column_store
