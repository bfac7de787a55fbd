#include "ombrel/graph/introspection/detail/prop_accum.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <ranges>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/overloaded.hpp"
#include "ombrel/graph/storage/column_store/typed_column.hpp"

namespace ombrel::graph::introspection::detail {

using datatypes::Kind;
using datatypes::Value;
using storage::column_store::FixedCells;
using storage::column_store::MixedCells;
using storage::column_store::StrCells;
using storage::column_store::TypedColumn;

namespace {

constexpr std::uint8_t kPresentFlag = 0;

bool is_nan(const Value& value) { return value.is(Kind::Float64) && std::isnan(value.as_float64()); }

// The raw cells already folded (up to kMaxDistinct), so that a repeat is counted without
// being turned into a value again. Raw equality implies value equality, so a repeat would
// only have been counted.
template <class Raw>
class SeenCells {
 public:
  bool contains(const Raw& raw) const { return std::ranges::find(cells_, raw) != cells_.end(); }
  void add(Raw raw) {
    if (cells_.size() < kMaxDistinct) cells_.push_back(raw);
  }

 private:
  std::vector<Raw> cells_;
};

// Folds one stored cell; `value` makes its Value when the cell was not folded before. A repeat
// is only counted, in `repeats` (the caller's, kept out of the accumulator in a long loop).
template <class Raw, class MakeValue>
void fold_cell(PropAccum& accum, SeenCells<Raw>& seen, const Raw& raw, MakeValue value, std::uint64_t& repeats) {
  if (seen.contains(raw)) {
    ++repeats;
    return;
  }
  const std::uint64_t before = accum.non_null;
  accum.fold(value());
  if (accum.non_null > before) seen.add(raw);  // a NaN is never remembered
}

// The null flags of a column as a fold reads them: those of a column that holds no null are
// never read, every row the column has then holding a value.
struct Flags {
  std::span<const std::uint8_t> nulls;
  bool read;  // false: the column holds no null

  Flags(const TypedColumn& column, std::span<const std::uint8_t> flags)
      : nulls(flags), read(column.may_hold_nulls()) {}

  bool present(std::uint32_t row) const { return row < nulls.size() && (!read || nulls[row] == kPresentFlag); }
  // The flags a walk loads ahead: none when they are not read.
  std::span<const std::uint8_t> to_load() const { return read ? nulls : std::span<const std::uint8_t>{}; }
};

using RunRange = std::ranges::iota_view<std::uint32_t, std::uint32_t>;

// Listed rows are scattered, so the hardware does not see the next cells coming: a walk over
// them asks for the cells of the row listed this many places ahead.
constexpr std::size_t kRowsAhead = 16;

// Starts loading the entries of `arrays` at the row listed kRowsAhead places after `next`.
template <class... Arrays>
void prefetch_ahead(std::span<const std::uint32_t> rows, std::size_t next, const Arrays&... arrays) {
  if (next + kRowsAhead >= rows.size()) return;
  const std::uint32_t row = rows[next + kRowsAhead];
  ((row < arrays.size() ? __builtin_prefetch(arrays.data() + row) : void()), ...);
}
// A run's cells follow each other: the hardware streams them.
template <class... Arrays>
void prefetch_ahead(RunRange, std::size_t, const Arrays&...) {}

// The store rows [begin, end) of `rows` from position `next` on that a column of `size` rows holds.
std::pair<std::size_t, std::size_t> rows_held(RunRange rows, std::size_t next, std::size_t size) {
  const std::size_t end = std::min<std::size_t>(rows.back() + std::size_t{1}, size);
  return {std::min<std::size_t>(rows[next], end), end};
}

// The rows from position `next` on that hold a value.
std::uint64_t present_count(const Flags& flags, std::span<const std::uint32_t> rows, std::size_t next) {
  std::uint64_t present = 0;
  for (; next < rows.size(); ++next) {
    prefetch_ahead(rows, next, flags.to_load());
    present += flags.present(rows[next]) ? 1 : 0;
  }
  return present;
}

// A run's flags are contiguous: counted in one sweep the compiler vectorises.
std::uint64_t present_count(const Flags& flags, RunRange rows, std::size_t next) {
  if (next >= rows.size()) return 0;
  const auto [begin, end] = rows_held(rows, next, flags.nulls.size());
  if (!flags.read) return end - begin;
  return static_cast<std::uint64_t>(std::count(flags.nulls.begin() + begin, flags.nulls.begin() + end, kPresentFlag));
}

// Counts the rows from position `next` on that hold a value; true when there is one.
template <class Rows>
bool count_flags(PropAccum& accum, const Flags& flags, const Rows& rows, std::size_t next) {
  const std::uint64_t present = present_count(flags, rows, next);
  accum.non_null += present;
  return present > 0;
}

// Of the cells from position `next` on: how many are stored, and how many of those hold a
// number (not NaN).
struct FloatTally {
  std::uint64_t stored = 0;
  std::uint64_t numbers = 0;
};

FloatTally tally_floats(const FixedCells<double>& cells, const Flags& flags, std::span<const std::uint32_t> rows,
                        std::size_t next) {
  const auto data = cells.data.as_slice();
  FloatTally tally;
  for (; next < rows.size(); ++next) {
    prefetch_ahead(rows, next, flags.to_load(), data);
    const std::uint32_t row = rows[next];
    if (!flags.present(row)) continue;
    ++tally.stored;
    tally.numbers += std::isnan(data[row]) ? 0 : 1;
  }
  return tally;
}

// A run's cells are contiguous: tallied without branches, so that the sweep vectorises.
FloatTally tally_floats(const FixedCells<double>& cells, const Flags& flags, RunRange rows, std::size_t next) {
  if (next >= rows.size()) return {};
  const auto data = cells.data.as_slice();
  const auto [begin, end] = rows_held(rows, next, flags.nulls.size());
  FloatTally tally;
  if (!flags.read) {
    tally.stored = end - begin;
    for (std::size_t row = begin; row < end; ++row) tally.numbers += std::isnan(data[row]) ? 0 : 1;
    return tally;
  }
  for (std::size_t row = begin; row < end; ++row) {
    const bool stored = flags.nulls[row] == kPresentFlag;
    tally.stored += stored ? 1 : 0;
    tally.numbers += stored && !std::isnan(data[row]) ? 1 : 0;
  }
  return tally;
}

// Always by value, so that NaN cells are stored but never counted.
template <class Rows>
bool fold_float_cells(PropAccum& accum, const TypedColumn& column, const FixedCells<double>& cells,
                      const Rows& rows) {
  const auto data = cells.data.as_slice();
  const Flags flags(column, cells.nulls.as_slice());
  SeenCells<double> seen;
  bool stored = false;
  std::uint64_t counted = 0;
  std::size_t next = 0;
  for (; next < rows.size() && !accum.settled(); ++next) {
    prefetch_ahead(rows, next, flags.to_load(), data);
    const std::uint32_t row = rows[next];
    if (!flags.present(row)) continue;
    stored = true;
    fold_cell(accum, seen, data[row], [&] { return Value::float64(data[row]); }, counted);
  }
  const FloatTally rest = tally_floats(cells, flags, rows, next);
  accum.non_null += counted + rest.numbers;
  return stored || rest.stored > 0;
}

template <class Rows>
bool fold_mixed_cells(PropAccum& accum, const MixedCells& cells, const Rows& rows) {
  bool stored = false;
  for (const std::uint32_t row : rows) {
    if (row >= cells.values.size() || cells.values[row].is_null()) continue;
    stored = true;
    accum.fold(cells.values[row]);
  }
  return stored;
}

bool holds_both_booleans(const std::vector<Value>& distinct) {
  if (distinct.size() < 2) return false;
  const auto holds = [&](bool b) { return std::ranges::find(distinct, Value::boolean(b)) != distinct.end(); };
  return holds(false) && holds(true);
}

// Nothing more is learned from the values of cells of type T: the accumulator is settled, or a
// Boolean column's two values are both known.
template <class T>
bool learns_nothing_more(const PropAccum& accum) {
  if (accum.settled()) return true;
  if constexpr (std::is_same_v<T, std::uint8_t>) return accum.type_name && holds_both_booleans(accum.distinct);
  return false;
}

// By value until nothing more is learned from values, then by null flag alone.
template <class T, class Rows>
bool fold_fixed_cells(PropAccum& accum, const TypedColumn& column, const FixedCells<T>& cells, const Rows& rows) {
  const auto data = cells.data.as_slice();
  const Flags flags(column, cells.nulls.as_slice());
  SeenCells<T> seen;
  bool stored = false;
  std::uint64_t repeats = 0;
  std::size_t next = 0;
  for (; next < rows.size() && !learns_nothing_more<T>(accum); ++next) {
    prefetch_ahead(rows, next, flags.to_load(), data);
    const std::uint32_t row = rows[next];
    if (!flags.present(row)) continue;
    stored = true;
    // A cell the column cannot read as a value (a damaged date) folds as absent.
    fold_cell(accum, seen, data[row], [&] { return column.get(row).value_or(Value::null()); }, repeats);
  }
  accum.non_null += repeats;
  return count_flags(accum, flags, rows, next) || stored;
}

template <class Rows>
bool fold_text_cells(PropAccum& accum, const TypedColumn& column, const StrCells& cells, const Rows& rows) {
  SeenCells<std::string_view> seen;
  bool stored = false;
  std::uint64_t repeats = 0;
  std::size_t next = 0;
  const Flags flags(column, cells.nulls.as_slice());
  const auto offsets = cells.offsets.as_slice();
  for (; next < rows.size() && !accum.settled(); ++next) {
    prefetch_ahead(rows, next, flags.to_load(), offsets);
    const auto text = column.text_at(rows[next]);
    if (!text) continue;
    stored = true;
    fold_cell(accum, seen, *text, [&] { return Value::string(*text); }, repeats);
  }
  accum.non_null += repeats;
  return count_flags(accum, flags, rows, next) || stored;
}

}  // namespace

std::string_view short_type_name(Kind kind) {
  static constexpr std::array<std::string_view, datatypes::kKindCount> kNames = {
      "uniqueid", "int",  "float",    "str",          "bool", "datetime", "point", "unknown",
      "noderef",  "duration", "node", "relationship", "path", "list",     "map",   "timestamp"};
  return kNames[static_cast<std::size_t>(kind)];
}

void PropAccum::fold(const Value& value) {
  if (value.is_null() || is_nan(value)) return;
  ++non_null;
  if (!type_name) type_name = short_type_name(value.kind());
  if (distinct.size() < kMaxDistinct && std::ranges::find(distinct, value) == distinct.end()) distinct.push_back(value);
}

namespace {

template <class Rows>
bool fold_column(PropAccum& accum, const TypedColumn& column, const Rows& rows) {
  return std::visit(common::Overloaded{
                        [&](const FixedCells<double>& cells) { return fold_float_cells(accum, column, cells, rows); },
                        [&](const MixedCells& cells) { return fold_mixed_cells(accum, cells, rows); },
                        [&](const StrCells& cells) { return fold_text_cells(accum, column, cells, rows); },
                        [&](const auto& cells) { return fold_fixed_cells(accum, column, cells, rows); }},
                    column.cells());
}

}  // namespace

bool PropAccum::add_column(const TypedColumn& column, std::span<const std::uint32_t> rows) {
  return fold_column(*this, column, rows);
}

bool PropAccum::add_column(const TypedColumn& column, RowRun rows) {
  return fold_column(*this, column, std::views::iota(rows.first, rows.first + rows.count));
}

}  // namespace ombrel::graph::introspection::detail
