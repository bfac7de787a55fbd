/*
 * Appends, reads, edits, truncates and spills the cells of one column, with std::visit choosing
 * the code for its layout: cell array plus null flags, text offsets plus bytes, or whole values.
 * In typed columns the null flags define the row count, so an append writes the cell first and its
 * flag last, and rolls back on failure. may_hold_nulls_ is raised before a null is written, and
 * while it is false readers skip the flags. A text replacement that cannot overwrite its old bytes
 * goes to `edits`, which text_at consults before the bytes. Writers to a shared column first go
 * through make_mut or make_mut_for_append.
 */
#include "ombrel/graph/storage/column_store/typed_column.hpp"

#include <algorithm>
#include <new>
#include <span>

#include <fmt/format.h>

#include "common/overloaded.hpp"
#include "ombrel/graph/storage/detail/shared_elsewhere.hpp"
#include "ombrel/graph/storage/detail/le_bytes.hpp"

namespace ombrel::graph::storage::column_store {
namespace {

using datatypes::Kind;

// Converts between Value and the stored cell: cell() gives none when the value's kind does not
// fit, value() turns a stored cell back, and kExt names the spill file of the cell array. Code
// such as get picks the traits from the array's element type alone, so one cell type can serve
// only one column kind.
template <class T>
struct CellTraits;
template <>
struct CellTraits<std::int64_t> {
  static constexpr const char* kExt = "i64";
  static std::optional<std::int64_t> cell(const Value& v) {
    if (v.is(Kind::Int64)) return v.as_int64();
    return std::nullopt;
  }
  static std::optional<Value> value(std::int64_t c) { return Value::int64(c); }
};
template <>
struct CellTraits<double> {
  static constexpr const char* kExt = "f64";
  static std::optional<double> cell(const Value& v) {
    if (v.is(Kind::Float64)) return v.as_float64();
    // Integers are widened, so Int64 7 is stored as 7.0 and reads back as Float64. Magnitudes
    // above 2^53 may round to a neighbouring double.
    if (v.is(Kind::Int64)) return static_cast<double>(v.as_int64());
    return std::nullopt;
  }
  static std::optional<Value> value(double c) { return Value::float64(c); }
};
template <>
struct CellTraits<std::uint32_t> {
  static constexpr const char* kExt = "u32";
  static std::optional<std::uint32_t> cell(const Value& v) {
    if (v.is(Kind::UniqueId)) return v.as_unique_id();
    return std::nullopt;
  }
  static std::optional<Value> value(std::uint32_t c) { return Value::unique_id(c); }
};
template <>
struct CellTraits<std::uint8_t> {
  static constexpr const char* kExt = "bool";
  static std::optional<std::uint8_t> cell(const Value& v) {
    if (v.is(Kind::Boolean)) return v.as_boolean() ? 1 : 0;
    return std::nullopt;
  }
  // Writes store 0 or 1, but a nonzero byte of another value also reads as true.
  static std::optional<Value> value(std::uint8_t c) { return Value::boolean(c != 0); }
};
template <>
struct CellTraits<std::int32_t> {
  static constexpr const char* kExt = "i32";
  static std::optional<std::int32_t> cell(const Value& v) {
    if (v.is(Kind::DateTime)) return v.as_date_time().days_since_epoch();
    return std::nullopt;
  }
  // A day count outside the calendar (only a damaged file holds one) reads as absent.
  static std::optional<Value> value(std::int32_t c) {
    const auto date = datatypes::Date::from_days(c);
    if (!date) return std::nullopt;
    return Value::date_time(*date);
  }
};

// flag_present and count_present compare flags with a literal 0 instead of these names, so present
// must stay 0 and null must stay nonzero.
constexpr std::uint8_t kNull = 1;
constexpr std::uint8_t kPresent = 0;

template <class T>
TypedColumn::PushResult push_pair(FixedCells<T>& cells, T cell, std::uint8_t flag) {
  if (auto pushed = cells.data.try_push(cell); !pushed) return std::unexpected(std::move(pushed.error()));
  if (auto pushed = cells.nulls.try_push(flag); !pushed) {
    // At this point `data` is one cell longer than `nulls`; cutting it to the flags' length drops
    // the new cell and keeps rows aligned.
    cells.data.truncate(cells.nulls.len());
    return std::unexpected(std::move(pushed.error()));
  }
  return {};
}

template <class T>
TypedColumn::PushResult push_fixed(FixedCells<T>& cells, const Value& value) {
  // Null is handled before the conversion, because cell() gives none for it and that would be
  // reported as a kind mismatch. The T{} placeholder keeps `data` in step with `nulls`.
  if (value.is_null()) return push_pair<T>(cells, T{}, kNull);
  const auto cell = CellTraits<T>::cell(value);
  if (!cell) return std::unexpected(std::nullopt);
  return push_pair<T>(cells, *cell, kPresent);
}

using storage::detail::bytes_of;

// Appends bytes, then the row's end offset, then its flag. With offsets {0, 3} and 3 bytes stored,
// pushing "hello" gives 8 bytes and offsets {0, 3, 8}; a null after that repeats the last end,
// giving {0, 3, 8, 8}.
TypedColumn::PushResult push_text(StrCells& cells, const Value& value) {
  if (!value.is_null() && !value.is(Kind::String)) return std::unexpected(std::nullopt);
  const std::size_t offsets_before = cells.offsets.len();
  const std::size_t data_before = cells.data.len();
  const std::size_t nulls_before = cells.nulls.len();
  const bool is_null = value.is_null();
  // The three lengths were taken before anything grew, so this works from whichever step failed:
  // truncating a part that had not grown yet changes nothing.
  auto undo = [&](IoError error) -> TypedColumn::PushResult {
    cells.offsets.truncate(offsets_before);
    cells.data.truncate(data_before);
    cells.nulls.truncate(nulls_before);
    return std::unexpected(std::move(error));
  };
  if (!is_null) {
    if (auto appended = cells.data.append(bytes_of(value.as_string())); !appended) return undo(appended.error());
  }
  // For text the end is the buffer length after the append, which is why the bytes must go in
  // first. The test for an empty `offsets` keeps a null from reading the entry before index 0.
  const std::uint64_t end = is_null ? (offsets_before == 0 ? 0 : cells.offsets.get(offsets_before - 1))
                                    : cells.data.len();
  if (auto pushed = cells.offsets.try_push(end); !pushed) return undo(pushed.error());
  if (auto pushed = cells.nulls.try_push(is_null ? kNull : kPresent); !pushed) return undo(pushed.error());
  return {};
}

}  // namespace

// Asks only the text buffer; growth of `offsets` and `nulls` is not part of the result.
std::uint64_t TypedColumn::push_allocation(const Value& value) const {
  const auto* cells = std::get_if<StrCells>(&cells_);
  if (cells == nullptr || !value.is(Kind::String)) return 0;
  return cells->data.append_allocation(value.as_string().size());
}

namespace {

// Both checks come before the first write, so a bad row or a mismatched kind leaves the old cell
// and flag as they were.
template <class T>
bool set_fixed(FixedCells<T>& cells, std::uint32_t row, const Value& value) {
  if (row >= cells.nulls.len()) return true;
  if (value.is_null()) {
    cells.data.set(row, T{});
    cells.nulls.set(row, kNull);
    return false;
  }
  const auto cell = CellTraits<T>::cell(value);
  if (!cell) return true;
  cells.data.set(row, *cell);
  cells.nulls.set(row, kPresent);
  return false;
}

// The row's text in `data`; none when the offsets do not describe a range inside it.
std::optional<std::string_view> stored_text(const StrCells& cells, std::uint32_t row) {
  // The row is widened before adding 1, so the largest 32-bit row does not wrap to 0 and pass the
  // test. With offsets {0, 3, 3, 8}, row 1 is the empty text, row 2 is bytes 3 to 7, and row 3
  // gives none.
  if (std::size_t(row) + 1 >= cells.offsets.len()) return std::nullopt;
  const std::uint64_t start = cells.offsets.get(row);
  const std::uint64_t end = cells.offsets.get(row + 1);
  const auto bytes = cells.data.as_raw_bytes();
  if (start > end || end > bytes.size()) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()) + start, end - start);
}

bool set_text(StrCells& cells, std::uint32_t row, const Value& value) {
  if (row >= cells.nulls.len()) return true;
  if (value.is_null()) {
    // Only the edit and the flag change. The row's old bytes stay in `data`, since removing them
    // would shift the offsets of later rows.
    cells.edits.erase(row);
    cells.nulls.set(row, kNull);
    return false;
  }
  if (!value.is(Kind::String)) return true;
  const std::string_view text = value.as_string();
  bool in_place = false;
  // A row that already has an edit must be changed there: text_at prefers the edit, so new bytes
  // written to `data` would stay hidden.
  if (const auto edit = cells.edits.find(row); edit != cells.edits.end()) {
    edit->second.assign(text);
    in_place = true;
  } else if (cells.nulls.get(row) == kPresent) {
    // Only a text of equal length can reuse the stored bytes, because the row's end is also the
    // next row's start. Replacing "cat" with "dog" can overwrite 3 bytes; replacing it with
    // "horse" goes to `edits`, as does a refused overwrite.
    const auto current = stored_text(cells, row);
    in_place = current && current->size() == text.size() &&
               cells.data.overwrite_heap(cells.offsets.get(row), bytes_of(text));
  }
  if (!in_place) cells.edits.insert_or_assign(row, std::string(text));
  cells.nulls.set(row, kPresent);
  return false;
}

// Mapped arrays count as 0 here, because a spill has no heap bytes of theirs to move.
template <class T>
std::uint64_t heap_len(const MmapOrVec<T>& array) {
  return array.is_mapped() ? 0 : array.len() * sizeof(T);
}
std::uint64_t heap_len(const MmapBytes& bytes) { return bytes.is_mapped() ? 0 : bytes.len(); }
// What a heap copy of the array takes, a mapped one included.
template <class T>
std::uint64_t copied_len(const MmapOrVec<T>& array) {
  return array.len() * sizeof(T);
}
std::uint64_t copied_len(const MmapBytes& bytes) { return bytes.len(); }

// Works for cell arrays and the text buffer alike. A stem "c0" with extension "i64" gives the file
// "c0.i64" in `dir`.
template <class T>
std::expected<void, IoError> spill(T& array, const std::filesystem::path& dir, std::string_view stem,
                                   const char* ext) {
  return array.materialize_to_file(dir / fmt::format("{}.{}", stem, ext));
}

// A heap copy whose arrays have room for `extra_rows` more rows and `extra_text` more bytes;
// none when the memory cannot be had.
std::optional<TypedColumn::Cells> heap_cells(const TypedColumn::Cells& cells, std::size_t extra_rows,
                                             std::size_t extra_text) {
  return std::visit(
      common::Overloaded{
          [&](const StrCells& c) -> std::optional<TypedColumn::Cells> {
            auto offsets = c.offsets.heap_copy(extra_rows);
            auto data = c.data.heap_copy(extra_text);
            auto nulls = c.nulls.heap_copy(extra_rows);
            if (!offsets || !data || !nulls) return std::nullopt;
            // Edits are copied as they are, not merged into the copied bytes, so the copy's
            // offsets stay equal to the source's.
            return StrCells{std::move(*offsets), std::move(*data), c.edits, std::move(*nulls)};
          },
          [&](const MixedCells& c) -> std::optional<TypedColumn::Cells> { return MixedCells{c.values}; },
          [&](const auto& c) -> std::optional<TypedColumn::Cells> {
            auto data = c.data.heap_copy(extra_rows);
            auto nulls = c.nulls.heap_copy(extra_rows);
            if (!data || !nulls) return std::nullopt;
            return std::decay_t<decltype(c)>{std::move(*data), std::move(*nulls)};
          }},
      cells);
}

}  // namespace

TypedColumn TypedColumn::from_type_str(std::string_view type_name) {
  return of_kind(kind_from_type_str(type_name));
}

// kind() casts the variant index to ColumnKind, so each case must build the alternative that sits
// at its enumerator's position. The flag starts false because an empty column has no null; push
// and set raise it later.
TypedColumn TypedColumn::of_kind(ColumnKind kind) {
  constexpr bool kNoNulls = false;
  switch (kind) {
    case ColumnKind::Int64: return TypedColumn(FixedCells<std::int64_t>{}, kNoNulls);
    case ColumnKind::Float64: return TypedColumn(FixedCells<double>{}, kNoNulls);
    case ColumnKind::UniqueId: return TypedColumn(FixedCells<std::uint32_t>{}, kNoNulls);
    case ColumnKind::Bool: return TypedColumn(FixedCells<std::uint8_t>{}, kNoNulls);
    case ColumnKind::Date: return TypedColumn(FixedCells<std::int32_t>{}, kNoNulls);
    // The initial 0 is the start of the first row. It keeps `offsets` one entry longer than the
    // rows, which stored_text and truncate_rows rely on.
    case ColumnKind::Str: return TypedColumn(StrCells{MmapOrVec<std::uint64_t>::from_vec({0}), {}, {}, {}}, kNoNulls);
    case ColumnKind::Mixed: break;
  }
  return TypedColumn(MixedCells{}, kNoNulls);
}

// Uses the constructor that leaves may_hold_nulls_ true, since the given values may include Null.
TypedColumn TypedColumn::mixed(std::vector<Value> values) { return TypedColumn(MixedCells{std::move(values)}); }

// Typed columns are measured by their flags, because `offsets` has an extra entry and the text
// buffer's length counts bytes.
std::size_t TypedColumn::row_count() const {
  return std::visit(common::Overloaded{[](const MixedCells& c) { return c.values.size(); },
                                       [](const auto& c) { return c.nulls.len(); }},
                    cells_);
}

TypedColumn::PushResult TypedColumn::push(const Value& value) {
  // Raised before the append, so no null flag exists while readers still skip the flags. If the
  // push then fails it stays true, which only costs later reads a look at the flags.
  if (value.is_null()) may_hold_nulls_ = true;
  return std::visit(common::Overloaded{[&](StrCells& c) { return push_text(c, value); },
                                       [&](MixedCells& c) -> PushResult {
                                         c.values.push_back(value);
                                         return {};
                                       },
                                       [&](auto& c) { return push_fixed(c, value); }},
                    cells_);
}

void TypedColumn::push_null() {
  // Null fits every kind, so a failure means an array could not grow. push has already rolled back
  // the partial row, so the conversion copies exactly the earlier rows and the null is added once.
  if (push(Value::null())) return;
  convert_to_mixed();
  std::get<MixedCells>(cells_).values.push_back(Value::null());
}

// A null raises may_hold_nulls_ even when the row turns out to be past the end; a needless true
// does not change what readers answer.
bool TypedColumn::set(std::uint32_t row, const Value& value) {
  if (value.is_null()) may_hold_nulls_ = true;
  return std::visit(common::Overloaded{[&](StrCells& c) { return set_text(c, row, value); },
                                       [&](MixedCells& c) {
                                         if (row >= c.values.size()) return true;
                                         c.values[row] = value;
                                         return false;
                                       },
                                       [&](auto& c) { return set_fixed(c, row, value); }},
                    cells_);
}

std::optional<Value> TypedColumn::get(std::uint32_t row) const {
  return std::visit(
      common::Overloaded{
          [&](const StrCells&) -> std::optional<Value> {
            const auto text = text_at(row);
            if (!text) return std::nullopt;
            return Value::string(*text);
          },
          [&](const MixedCells& c) -> std::optional<Value> {
            if (row >= c.values.size() || c.values[row].is_null()) return std::nullopt;
            return c.values[row];
          },
          [&](const auto& c) -> std::optional<Value> {
            // The flag is tested first because a null cell holds 0, which would otherwise read as
            // a real value.
            if (!flag_present(c.nulls, row)) return std::nullopt;
            return CellTraits<std::decay_t<decltype(c.data.get(0))>>::value(c.data.get(row));
          }},
      cells_);
}

// Judges typed rows by flag alone, without decoding the cell. A day count outside the calendar
// therefore counts as held here, while get returns none for it.
bool TypedColumn::has_value(std::uint32_t row) const {
  return std::visit(common::Overloaded{[&](const MixedCells& c) {
                                         return row < c.values.size() && !c.values[row].is_null();
                                       },
                                       [&](const auto& c) { return flag_present(c.nulls, row); }},
                    cells_);
}

// Example: rows [2, 10) of a column with 6 flags stop at 6. If the flags of rows 2 to 5 are 0, 1,
// 0, 0, one null is found and the result is 4 - 1 = 3.
std::uint64_t TypedColumn::count_present(std::uint32_t first, std::uint32_t end) const {
  if (std::holds_alternative<MixedCells>(cells_)) {
    std::uint64_t present = 0;
    for (std::uint32_t row = first; row < end; ++row) present += has_value(row) ? 1 : 0;
    return present;
  }
  // The MixedCells branch is not reached, as mixed columns returned above, but visit needs it:
  // that type has no `nulls` for the generic lambda.
  const std::span<const std::uint8_t> flags =
      std::visit(common::Overloaded{[](const MixedCells&) { return std::span<const std::uint8_t>(); },
                                    [](const auto& c) { return c.nulls.as_slice(); }},
                 cells_);
  // Rows past the flags hold no value.
  const std::size_t stop = std::min<std::size_t>(end, flags.size());
  if (first >= stop) return 0;
  // With no null ever written, the row range itself is the answer and the flag bytes are not read.
  if (!may_hold_nulls_) return stop - first;
  std::uint64_t nulls = 0;
  for (std::size_t row = first; row < stop; ++row) nulls += flags[row] != 0 ? 1 : 0;
  return (stop - first) - nulls;
}

// The pointer refers into the vector, so it must not be kept across a push, a truncation or a
// conversion of the column.
const Value* TypedColumn::mixed_cell(std::uint32_t row) const {
  const auto* cells = std::get_if<MixedCells>(&cells_);
  if (cells == nullptr || row >= cells->values.size() || cells->values[row].is_null()) return nullptr;
  return &cells->values[row];
}

// The view points into an edit string or the text buffer, so a later write to the column can
// invalidate it.
std::optional<std::string_view> TypedColumn::text_at(std::uint32_t row) const {
  const auto* cells = std::get_if<StrCells>(&cells_);
  if (cells == nullptr || !flag_present(cells->nulls, row)) return std::nullopt;
  if (!cells->edits.empty()) {
    if (const auto edit = cells->edits.find(row); edit != cells->edits.end()) return edit->second;
  }
  return stored_text(*cells, row);
}

// Three outcomes: borrowed text, missing, or a value that is not text. A mixed Null and a mixed
// row past the end both give no mixed_cell and end as missing.
StrField TypedColumn::str_field(std::uint32_t row) const {
  if (kind() == ColumnKind::Str) {
    if (const auto text = text_at(row)) return StrBorrowed{*text};
    return StrMissing{};
  }
  if (const Value* value = mixed_cell(row)) {
    if (value->is(Kind::String)) return StrBorrowed{value->as_string()};
    return StrNotString{};
  }
  // Reached by fixed-width columns and by mixed cells without a value. Mixed is tested first, so
  // get runs only for the fixed-width kinds.
  if (kind() == ColumnKind::Mixed || !get(row)) return StrMissing{};
  return StrNotString{};
}

TypedColumn TypedColumn::clone() const {
  auto cells = heap_cells(cells_, 0, 0);
  // The copy fails only for want of memory, and fails as any other allocation does.
  if (!cells) throw std::bad_alloc();
  // Passing the flag on lets the copy keep skipping null flags; the one-argument constructor would
  // set it to true.
  return TypedColumn(std::move(*cells), may_hold_nulls_);
}

// Other holders keep the old column unchanged; only this handle moves to the copy. The reference
// belongs to the column now behind `handle`, so take it again after the handle is replaced or
// shared.
TypedColumn& TypedColumn::make_mut(std::shared_ptr<TypedColumn>& handle) {
  if (storage::detail::shared_elsewhere(handle)) handle = std::make_shared<TypedColumn>(handle->clone());
  return *handle;
}

TypedColumn& TypedColumn::make_mut_for_append(std::shared_ptr<TypedColumn>& handle, const Value& value) {
  const ColumnKind kind = handle->kind();
  // Mixed columns take the plain path because heap_cells reserves no room for them. A value the
  // kind does not accept cannot be appended as it is, so room for it would be wasted.
  if (storage::detail::shared_elsewhere(handle) && kind != ColumnKind::Mixed && accepts(kind, value)) {
    const std::size_t extra_text = value.is(Kind::String) ? value.as_string().size() : 0;
    // When memory for the larger copy cannot be had, control falls through to make_mut, which
    // tries an exact copy and throws bad_alloc if that fails too.
    if (auto cells = heap_cells(handle->cells_, 1, extra_text)) {
      // The column is built here and then moved in, since make_shared cannot call the private
      // constructor that carries the null flag state.
      handle = std::make_shared<TypedColumn>(TypedColumn(std::move(*cells), handle->may_hold_nulls_));
      return *handle;
    }
  }
  return make_mut(handle);
}

void TypedColumn::truncate_rows(std::size_t n) {
  // Every part is cut on its own: a push that failed to allocate may have grown some parts of
  // its row and not the others.
  std::visit(common::Overloaded{[&](StrCells& c) {
                                  // The byte end must be read before `offsets` is cut. With
                                  // offsets {0, 3, 8, 8} and n = 1, end is 3, leaving offsets {0,
                                  // 3} and 3 bytes. If n lies past the offsets, no bytes are
                                  // dropped.
                                  const std::uint64_t end = n < c.offsets.len() ? c.offsets.get(n) : c.data.len();
                                  c.offsets.truncate(n + 1);
                                  c.data.truncate(end);
                                  c.nulls.truncate(n);
                                  // An edit left behind would win over the text of a row pushed
                                  // later under the same number.
                                  std::erase_if(c.edits, [&](const auto& edit) { return edit.first >= n; });
                                },
                                [&](MixedCells& c) {
                                  // resize would lengthen a column with fewer than n rows, so it
                                  // runs only to shrink.
                                  if (c.values.size() > n) c.values.resize(n);
                                },
                                [&](auto& c) {
                                  c.data.truncate(n);
                                  c.nulls.truncate(n);
                                }},
             cells_);
}

TypedColumn TypedColumn::mixed_copy() const {
  if (const auto* mixed_cells = std::get_if<MixedCells>(&cells_)) return mixed(mixed_cells->values);
  std::vector<Value> values;
  values.reserve(row_count());
  // Goes through get, so text edits are included and a cell that cannot be decoded becomes Null.
  for (std::size_t r = 0; r < row_count(); ++r) values.push_back(get(static_cast<std::uint32_t>(r)).value_or(Value::null()));
  return mixed(std::move(values));
}

std::uint64_t TypedColumn::spillable_heap_bytes() const {
  return std::visit(common::Overloaded{[](const StrCells& c) {
                                         return heap_len(c.offsets) + heap_len(c.data) + heap_len(c.nulls);
                                       },
                                       [](const MixedCells&) -> std::uint64_t { return 0; },
                                       [](const auto& c) { return heap_len(c.data) + heap_len(c.nulls); }},
                    cells_);
}

std::uint64_t TypedColumn::copy_allocation() const {
  return std::visit(common::Overloaded{[](const StrCells& c) {
                                         std::uint64_t bytes = copied_len(c.offsets) + copied_len(c.data) +
                                                               copied_len(c.nulls);
                                         // Adds each edit's string capacity, not its length; the
                                         // map's own nodes are left out.
                                         for (const auto& edit : c.edits) bytes += edit.second.capacity();
                                         return bytes;
                                       },
                                       [](const MixedCells& c) -> std::uint64_t { return 32 * c.values.size(); },
                                       [](const auto& c) { return copied_len(c.data) + copied_len(c.nulls); }},
                    cells_);
}

std::uint64_t TypedColumn::heap_bytes() const {
  // Mixed columns are answered here because spillable_heap_bytes reports 0 for them.
  if (const auto* mixed = std::get_if<MixedCells>(&cells_)) return 32 * mixed->values.size();
  std::uint64_t bytes = spillable_heap_bytes();
  if (const auto* text = std::get_if<StrCells>(&cells_)) {
    for (const auto& edit : text->edits) bytes += edit.second.capacity();
  }
  return bytes;
}

std::expected<void, IoError> TypedColumn::materialize_to_file(const std::filesystem::path& dir,
                                                              std::string_view stem) {
  // Files are written one after another and the first failure ends the spill, with the flags last.
  // Text edits are not written, so they stay in memory and still override the mapped bytes. A
  // mixed column writes nothing and reports success.
  return std::visit(
      common::Overloaded{
          [&](StrCells& c) -> std::expected<void, IoError> {
            if (auto ok = spill(c.offsets, dir, stem, "off"); !ok) return ok;
            if (auto ok = spill(c.data, dir, stem, "str"); !ok) return ok;
            return spill(c.nulls, dir, stem, "null");
          },
          [](MixedCells&) -> std::expected<void, IoError> { return {}; },
          [&](auto& c) -> std::expected<void, IoError> {
            using Cell = std::decay_t<decltype(c.data.get(0))>;
            if (auto ok = spill(c.data, dir, stem, CellTraits<Cell>::kExt); !ok) return ok;
            return spill(c.nulls, dir, stem, "null");
          }},
      cells_);
}

}  // namespace ombrel::graph::storage::column_store
