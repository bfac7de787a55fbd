#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/storage/column_store/column_kind.hpp"
#include "ombrel/graph/storage/mapped/mmap_bytes.hpp"
#include "ombrel/graph/storage/mapped/mmap_vec.hpp"
#include "ombrel/graph/storage/str_field.hpp"

namespace ombrel::graph::storage::column_store {

using datatypes::Value;
using mapped::IoError;
using mapped::MmapBytes;
using mapped::MmapOrVec;

// Cells of a fixed-width kind: one cell and one null flag (1 = null) per row; a null cell
// holds 0. `data` and `nulls` always have the same length.
template <class T>
struct FixedCells {
  MmapOrVec<T> data;
  MmapOrVec<std::uint8_t> nulls;
};

// Text cells: row r spans data[offsets[r] .. offsets[r+1]); `edits` holds replacement texts
// that win over `data`. offsets has one entry more than there are rows and starts at 0.
struct StrCells {
  MmapOrVec<std::uint64_t> offsets;
  MmapBytes data;
  std::unordered_map<std::uint32_t, std::string> edits;
  MmapOrVec<std::uint8_t> nulls;
};

// Whole values; a Null value is an absent cell.
struct MixedCells {
  std::vector<Value> values;
};

// One column of a column store: the values of one property (or the ids or titles) of every
// row, in one of seven kinds. Arrays live on the heap or in private mapped files after a
// spill. Shared between stores through shared handles and copied on write; one writer.
class TypedColumn {
 public:
  // Failure without an error: the value's kind does not fit. With one: an array failed to grow.
  using PushResult = std::expected<void, std::optional<IoError>>;
  using Cells = std::variant<FixedCells<std::int64_t>, FixedCells<double>, FixedCells<std::uint32_t>,
                             FixedCells<std::uint8_t>, FixedCells<std::int32_t>, StrCells, MixedCells>;

  // An empty heap column of the kind the type name selects (see kind_from_type_str).
  static TypedColumn from_type_str(std::string_view type_name);
  static TypedColumn of_kind(ColumnKind kind);
  static TypedColumn mixed(std::vector<Value> values);
  explicit TypedColumn(Cells cells) : cells_(std::move(cells)) {}

  ColumnKind kind() const { return static_cast<ColumnKind>(cells_.index()); }
  std::size_t row_count() const;
  const Cells& cells() const { return cells_; }
  // False only while no null has been written since the column was made empty, so that every
  // row below row_count() holds a value and no null flag need be read; true (always safe) for
  // a column made from existing cells.
  bool may_hold_nulls() const { return may_hold_nulls_; }

  // Appends one row; on failure nothing was appended.
  [[nodiscard]] PushResult push(const Value& value);
  // Heap bytes push(value) would allocate for a new text buffer before it frees the old one;
  // 0 when the value fits the room the column has, or is no text for a text column.
  std::uint64_t push_allocation(const Value& value) const;
  // Heap bytes the copy a write makes of a column another store shares takes: every part,
  // mapped ones included, since the copy is made on the heap.
  std::uint64_t copy_allocation() const;
  // Appends a null row; when a mapped array cannot grow, the column turns mixed in place.
  void push_null();
  // Appends null rows until the column holds `rows` rows; a longer column is left alone. A
  // column shorter than its store reads null past its end, so only a write needs it filled.
  void pad_to(std::size_t rows) {
    while (row_count() < rows) push_null();
  }
  // Overwrites an existing row. True when the value was NOT stored (kind mismatch, or the row
  // is not below row_count()).
  bool set(std::uint32_t row, const Value& value);
  // An owned copy of the cell; none past the end or for a null cell.
  std::optional<Value> get(std::uint32_t row) const;
  // True when the row holds a value (typed: flag 0; mixed: a non-Null value).
  bool has_value(std::uint32_t row) const;
  // How many rows of [first, end) hold a value, as has_value answers each: a typed column
  // counts its null flags as one run of bytes.
  std::uint64_t count_present(std::uint32_t first, std::uint32_t end) const;
  // The stored value of a mixed column, borrowed; nullptr for other kinds, Null or past the end.
  const Value* mixed_cell(std::uint32_t row) const;
  // The cell as text, borrowing from this column.
  StrField str_field(std::uint32_t row) const;
  // The heap text of a string cell (edit first); none for other kinds, null or past the end.
  std::optional<std::string_view> text_at(std::uint32_t row) const;
  // The integer of an int64 cell; none for other kinds, null or past the end.
  std::optional<std::int64_t> int64_at(std::uint32_t row) const {
    const auto* cells = std::get_if<FixedCells<std::int64_t>>(&cells_);
    if (cells == nullptr || !flag_present(cells->nulls, row)) return std::nullopt;
    return cells->data.get(row);
  }

  // A copy with every array on the heap (mapped arrays are copied out of their mapping).
  TypedColumn clone() const;
  // Exclusive access to the column behind `handle`, prepared for appending `value`: a shared
  // column that accepts the value is replaced by a private heap copy with doubled room.
  static TypedColumn& make_mut_for_append(std::shared_ptr<TypedColumn>& handle, const Value& value);
  // Exclusive access for a change: a shared column is replaced by a private copy.
  static TypedColumn& make_mut(std::shared_ptr<TypedColumn>& handle);
  // Drops every row at and after n.
  void truncate_rows(std::size_t n);
  // Turns the column into a mixed column holding the same cells (Null where absent).
  void convert_to_mixed() { cells_ = std::move(mixed_copy().cells_); }
  // A mixed column holding this column's cells (Null where absent).
  TypedColumn mixed_copy() const;
  // Bytes held on the heap: cells, flags, edit texts; 32 per mixed value.
  std::uint64_t heap_bytes() const;
  // Heap bytes a spill would move to files (edits and mixed values excluded).
  std::uint64_t spillable_heap_bytes() const;
  // Moves every heap array into its own file "{stem}.{ext}" in `dir` and maps it. Arrays
  // switched before a failure stay mapped; the column stays usable.
  [[nodiscard]] std::expected<void, IoError> materialize_to_file(const std::filesystem::path& dir,
                                                                 std::string_view stem);

 private:
  TypedColumn(Cells cells, bool may_hold_nulls) : cells_(std::move(cells)), may_hold_nulls_(may_hold_nulls) {}
  // True when row `row` of a column with null flags `nulls` holds a value.
  bool flag_present(const MmapOrVec<std::uint8_t>& nulls, std::uint32_t row) const {
    return row < nulls.len() && (!may_hold_nulls_ || nulls.get(row) == 0);
  }

  Cells cells_;
  bool may_hold_nulls_ = true;
};

}  // namespace ombrel::graph::storage::column_store
