#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "ombrel/graph/core/pattern_matching/pattern.hpp"
#include "ombrel/graph/core/pattern_matching/pattern_executor.hpp"
#include "ombrel/graph/storage/column_store/column_store.hpp"

namespace ombrel::graph::core::pattern_matching {

using storage::column_store::ColumnStore;
using storage::column_store::TypedColumn;

// A borrowed fixed-width column: one value and one null flag (non-zero = null) per row, on the
// heap or in a mapped file.
template <class T>
struct FixedColumnView {
  std::span<const T> values;
  std::span<const std::uint8_t> nulls;
};
using Int64Column = FixedColumnView<std::int64_t>;
using Float64Column = FixedColumnView<double>;
using UniqueIdColumn = FixedColumnView<std::uint32_t>;
using BoolColumn = FixedColumnView<std::uint8_t>;  // non-zero = true
// One column as the candidate filter reads it: a fixed-width array, or any other column read
// through itself.
using ColumnData = std::variant<Int64Column, Float64Column, UniqueIdColumn, BoolColumn, const TypedColumn*>;

// The cell of `row`; none for a null cell or a row past the arrays.
std::optional<Value> column_value(const ColumnData& data, std::uint32_t row);

// A string column's arrays, read in place: the texts of rows r lie between offsets r and r + 1.
struct StoredTextColumn {
  std::span<const std::uint64_t> offsets;
  std::span<const std::uint8_t> bytes;
  std::span<const std::uint8_t> nulls;  // non-zero = null
};

// How a check reads its cell: a string column's bytes in place, compared with one text (straight
// from the column's arrays while no cell was rewritten out of place, else through the column)
// or tested by the matcher; another column's text; an Int64 column's number against closed
// bounds; or the cell as a value.
enum class CheckMode : std::uint8_t { StoredTextEquals, TextEquals, DirectText, ColumnText, Int64Bounds, ValueTest };

// The closed interval [low, high] a comparison or range with Int64 bounds leaves; empty when
// low > high.
struct Int64Interval {
  std::int64_t low = INT64_MIN;
  std::int64_t high = INT64_MAX;
  bool contains(std::int64_t v) const { return low <= v && v <= high; }
};

// The interval of an ordering matcher whose every bound is an Int64; none for other matchers.
std::optional<Int64Interval> int64_interval_of(const PropertyMatcher& matcher);

// Whether a cell's text equals a matcher's text: bracket-wrapped texts also equal their inner
// text, and only they need the full test.
bool bracketed_text_equals(std::string_view text, std::string_view wanted);
inline bool cell_text_equals(std::string_view text, std::string_view wanted) {
  if (text == wanted) return true;
  return (text.starts_with('[') || wanted.starts_with('[')) && bracketed_text_equals(text, wanted);
}

struct ColumnCheck {
  ColumnData data;
  const PropertyMatcher& matcher;
  bool is_special = false;  // reads the id or title column
  CheckMode mode = CheckMode::ValueTest;
  Int64Interval interval;   // Int64Bounds only
  std::string_view text;    // StoredTextEquals and TextEquals: the matcher's text
  StoredTextColumn stored;  // StoredTextEquals only

  // Whether the cell of `row` passes. The two commonest tests are inline: a filter runs them
  // once per candidate.
  bool passes(std::uint32_t row, const QueryParams& params) const {
    if (mode == CheckMode::Int64Bounds) {
      const Int64Column& column = *std::get_if<Int64Column>(&data);
      return row < column.nulls.size() && row < column.values.size() && column.nulls[row] == 0 &&
             interval.contains(column.values[row]);
    }
    if (mode == CheckMode::StoredTextEquals) {
      if (row >= stored.nulls.size() || std::size_t{row} + 1 >= stored.offsets.size() || stored.nulls[row] != 0) {
        return false;
      }
      const std::uint64_t start = stored.offsets[row];
      const std::uint64_t end = stored.offsets[row + 1];
      if (start > end || end > stored.bytes.size()) return false;
      return cell_text_equals(std::string_view(reinterpret_cast<const char*>(stored.bytes.data()) + start, end - start),
                              text);
    }
    return passes_other(row, params);
  }

 private:
  bool passes_other(std::uint32_t row, const QueryParams& params) const;
};

// Every matcher of a pattern answered from one store's typed columns.
struct ColumnFilter {
  std::vector<ColumnCheck> checks;  // the cheapest test first
  const ColumnStore& store;
  bool has_special = false;  // some check reads the id or title column
};

// One matcher with its property name after alias resolution and that name's key.
struct MemoEntry {
  std::string_view name;
  const PropertyMatcher& matcher;
  InternedKey key;
};

// What filtering many nodes of one type by one matcher map prepares once. Borrows the map, the
// graph's interner (the type name) and the store for one filter run.
struct TypeScanMemo {
  std::vector<MemoEntry> entries;  // in the map's order
  std::optional<ColumnFilter> column_filter;
  std::string_view type_name;
  InternedKey type_key;
  const ColumnStore* column_store = nullptr;  // may be null: the type has no store
};

// The memo of a type for a matcher map; none when the interner cannot name the type. It has a
// column filter only when every matcher reads a column (never "name", "type", "label" or
// "node_type") and the store has no mapped base and no overflow data.
std::optional<TypeScanMemo> build_type_scan_memo(const dir_graph::DirGraph& graph, InternedKey type_key,
                                                 const PropertyMatchers& properties);

}  // namespace ombrel::graph::core::pattern_matching
