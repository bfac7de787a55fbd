#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/dir_graph/type_schema.hpp"
#include "ombrel/graph/storage/column_store/typed_column.hpp"
#include "ombrel/graph/storage/detail/large_page_allocator.hpp"
#include "ombrel/graph/storage/interned_key.hpp"
#include "ombrel/graph/storage/overflow.hpp"
#include "ombrel/graph/storage/property_storage.hpp"
#include "ombrel/graph/storage/str_field.hpp"

namespace ombrel::graph::storage {
class StringInterner;
namespace mapped {
class MmapColumnStore;
}
}  // namespace ombrel::graph::storage

namespace ombrel::graph::storage::column_store {

using datatypes::OmError;
using dir_graph::TypeSchema;
// Declared property types of a node type: property name → type name such as "int64".
using DeclaredTypes = std::unordered_map<std::string, std::string>;
using ColumnHandle = std::shared_ptr<TypedColumn>;

// Overflow columns as they must be saved: borrowed from the store, or rebuilt (owned).
struct EffectiveOverflow {
  std::optional<overflow::OwnedOverflow> owned;  // present when rebuilt
  overflow::OverflowBytes view;                  // borrows from `owned` or from the store
};

// The ids, titles and properties of every node of one node type, as columns: one typed
// column per schema key (index = slot), plus an id and a title column. A heap store's column
// holds a cell for each row up to the last that gave it a value (or was saved, loaded or set)
// and reads null past its end; an overlay store sits over a read-only mapped base and holds only what
// was written since. Every shared part is copied on write, so copies of a store never see each
// other's writes. No lock: one writer, or many readers.
class ColumnStore {
 public:
  // The store a type's first node gets: one empty column per schema key, of the declared
  // type ("mixed" when undeclared). Fails when a schema key has no name in the interner.
  [[nodiscard]] static std::expected<ColumnStore, OmError> create(std::shared_ptr<const TypeSchema> schema,
                                                                  const DeclaredTypes& declared,
                                                                  const StringInterner& interner);
  // An overlay over `base`: no columns, an empty schema, the base's row count.
  static ColumnStore overlay(std::shared_ptr<const mapped::MmapColumnStore> base);

  // Appending a node: push_id, push_title, then push_row, whose result is the node's row.
  void push_id(const Value& value);
  void push_title(const Value& value);
  // Appends a row; keys without a column get one typed from their value. Refuses (changing
  // nothing, and dropping an id or title pushed for this row) a row past 4,294,967,295 or a
  // key beyond the 65,536th column.
  [[nodiscard]] std::expected<std::uint32_t, OmError> push_row(std::span<const KeyValue> pairs);
  // push_row for pairs whose keys all have columns already, `slots[i]` being the slot of
  // `pairs[i]`'s key (the caller read them from schema()): nothing is looked up. Refuses a
  // row past 4,294,967,295 as push_row does.
  [[nodiscard]] std::expected<std::uint32_t, OmError> push_row_at(std::span<const KeyValue> pairs,
                                                                  std::span<const std::uint16_t> slots);
  // Adds a column for a key that has none, padded with nulls; refuses the 65,537th column.
  [[nodiscard]] std::expected<std::uint16_t, OmError> append_column_typed(InternedKey key, std::string_view type_name);

  // The row's value for `key`: own column, then null override, then base or overflow blob.
  std::optional<Value> get_cow(std::uint32_t row, InternedKey key) const;
  // The same as get_cow, where `slot` is the key's slot a lookup found earlier: a scan reading
  // one key of many rows looks it up once. A slot that no longer holds the key is looked up again.
  std::optional<Value> get_cow_at(std::uint32_t row, std::uint16_t slot, InternedKey key) const;
  // The key's slot in this store's schema; none when the schema does not hold it.
  std::optional<std::uint16_t> slot_of(InternedKey key) const { return schema_->slot_of(key); }
  bool contains_value(std::uint32_t row, InternedKey key) const;
  StrField str_field(std::uint32_t row, InternedKey key) const;
  // The text of a string column's cell (no overrides, base or overflow consulted).
  std::optional<std::string_view> get_str_by_slot(std::uint32_t row, std::uint16_t slot) const;
  // Replaces `out` by the row's properties: own columns in slot order, then the base's or
  // overflow pairs that the store does not override. Empty for a removed or missing row.
  void row_properties_into(std::uint32_t row, std::vector<KeyValue>& out) const;
  // Replaces `out` by the keys row_properties_into would give, read from null flags: no
  // stored cell is turned into a value but those of overflow blobs.
  void row_keys_into(std::uint32_t row, std::vector<InternedKey>& out) const;
  // True when the store's own data (a non-null cell or a null override) decides the cell.
  bool overrides_base(std::uint32_t row, InternedKey key) const;
  bool is_null_override(std::uint32_t row, InternedKey key) const;

  // Succeeds when the pairs' keys that have no column yet can all get one; else the refusal
  // that setting them would meet.
  [[nodiscard]] std::expected<void, OmError> check_keys_fit(std::span<const KeyValue> pairs) const;
  // Stores a value (Null removes it); a key without a column gets one typed from the
  // declared type, else from the value. False when the row is not below row_count(); refuses,
  // changing nothing, a key that would be the 65,537th column.
  [[nodiscard]] std::expected<bool, OmError> set(std::uint32_t row, InternedKey key, const Value& value,
                                                 std::optional<std::string_view> declared_type = std::nullopt);
  bool set_at_slot(std::uint32_t row, std::uint16_t slot, const Value& value);
  // Stores a title; false when the row is out of range or there is no title column to hold it.
  bool set_title(std::uint32_t row, const Value& value);
  void record_null_override(std::uint32_t row, std::uint16_t slot, bool value_is_null);
  // Replaces the column at `slot` (which must exist) by a mixed column with the same cells.
  void demote_to_mixed(std::uint16_t slot);
  // A copy sharing every column and array, with a fresh spill token.
  ColumnStore clone() const;
  // Marks the row's node removed (or live again); rows without a flag byte stay live.
  void set_row_removed(std::uint32_t row, bool removed);

  // Overflow blobs.
  std::optional<Value> get_overflow_property(std::uint32_t row, InternedKey key) const;
  std::vector<KeyValue> overflow_row_properties(std::uint32_t row) const;
  std::optional<overflow::OverflowBytes> base_overflow_bytes() const;
  std::optional<EffectiveOverflow> effective_overflow_bytes() const;
  void set_overflow(MmapOrVec<std::uint64_t> offsets, MmapBytes data);

  // Turns an overlay into an equivalent heap store (fresh spill token); no effect without a base.
  [[nodiscard]] std::expected<void, OmError> materialize_for_append(const DeclaredTypes& declared,
                                                                    const StringInterner& interner);
  // Heap bytes a spill of this store would move to files.
  std::uint64_t spillable_heap_bytes() const;
  // Heap bytes the next pushed row takes to copy the columns that another store shares, every
  // column when `shared` (this store itself is shared, so its private copy shares them all).
  std::uint64_t shared_copy_allocation(bool shared) const;
  // Moves the typed property, id and title columns into files under
  // `spill_dir`/{spill_token}; the first failure is returned and the store stays usable.
  [[nodiscard]] std::expected<void, IoError> materialize_to_files(const std::filesystem::path& spill_dir,
                                                                      const StringInterner& interner);
  // Drops every row at and after n.
  void truncate_rows(std::uint32_t n);
  // Drops the columns at slots >= column_count and reinstates `schema`.
  void restore_schema(std::shared_ptr<const TypeSchema> schema, std::size_t column_count);
  // Removes the null overrides at or past either limit.
  void prune_null_overrides(std::uint32_t row_limit, std::size_t slot_limit);

  std::uint32_t row_count() const { return row_count_; }
  std::size_t column_count() const { return columns_.size(); }
  const std::shared_ptr<const TypeSchema>& schema() const { return schema_; }
  // The column at `slot`; nullptr past the end.
  const TypedColumn* column(std::uint16_t slot) const;
  const ColumnHandle& column_handle(std::uint16_t slot) const { return columns_.at(slot); }
  const TypedColumn* id_column() const { return id_column_.get(); }
  const TypedColumn* title_column() const { return title_column_.get(); }
  const std::shared_ptr<const mapped::MmapColumnStore>& base() const { return base_; }
  std::uint64_t spill_token() const { return spill_token_; }
  bool spill_dirty() const { return spill_dirty_; }
  bool has_null_overrides() const { return null_overrides_ != nullptr; }
  bool has_overflow() const { return overflow_offsets_ != nullptr; }
  bool is_removed(std::uint32_t row) const { return row < row_flags_.size() && row_flags_[row] == 1; }
  // Whether some row is marked removed: a read of many rows skips their flags when none is.
  bool has_removed_rows() const { return removed_rows_ > 0; }

 private:
  friend class PackedStoreReader;
  using OverrideSet = std::unordered_set<std::uint64_t>;  // (row << 16) | slot
  ColumnStore();

  // The schema for change: changed in place while this store made it and holds it alone,
  // else copied first, so adding n keys costs O(n) and not O(n²).
  TypeSchema& schema_mut();
  std::optional<overflow::OverflowBytes> own_overflow() const;
  void push_cell(ColumnHandle& column, const Value& value, bool create_as_string);
  std::expected<void, OmError> check_row_fits(std::span<const KeyValue> pairs) const;
  void pad_id_and_title(std::uint32_t row);
  // Drops the id and title pushed for the refused row and gives the refusal.
  std::unexpected<OmError> refuse_row(OmError error);
  // Pushes one cell a column, `scratch[slot]` naming the pair of each slot (kNoPair: a null),
  // and gives the new row; the scratch is kept for the next row.
  std::uint32_t push_cells(std::span<const KeyValue> pairs, std::vector<std::uint32_t> scratch);
  void build_title_from_base();
  std::optional<Value> get_in_slot(std::uint32_t row, std::optional<std::uint16_t> slot, InternedKey key) const;

  std::vector<ColumnHandle> columns_;
  std::shared_ptr<const TypeSchema> schema_;
  bool schema_owned_ = false;  // schema_ was made non-const by schema_mut(), not handed in
  std::uint32_t row_count_ = 0;
  storage::detail::LargePageVector<std::uint8_t> row_flags_;
  std::uint32_t removed_rows_ = 0;  // the rows whose flag is set
  ColumnHandle id_column_;
  ColumnHandle title_column_;
  std::shared_ptr<const MmapOrVec<std::uint64_t>> overflow_offsets_;
  std::shared_ptr<const MmapBytes> overflow_data_;
  std::shared_ptr<const mapped::MmapColumnStore> base_;
  std::shared_ptr<OverrideSet> null_overrides_;
  std::uint64_t spill_token_ = 0;
  bool spill_dirty_ = true;
  std::vector<std::uint32_t> slot_scratch_;
};

// The file stem of a property column's spill files: the name itself when it is a plain file
// name, else "~" and the key in hex, so that it always names a file directly inside the
// store's directory and never meets "__id__", "__title__" or another column's stem.
std::string spill_stem(std::string_view name);

}  // namespace ombrel::graph::storage::column_store
