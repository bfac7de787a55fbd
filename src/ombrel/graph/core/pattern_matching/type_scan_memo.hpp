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

// How a check reads its cell: a string column's bytes in place (compared with one text, or
// tested by the matcher), another column's text, an Int64 column's number against closed
// bounds, or the cell as a value.
enum class CheckMode : std::uint8_t { TextEquals, DirectText, ColumnText, Int64Bounds, ValueTest };

// The closed interval [low, high] a comparison or range with Int64 bounds leaves; empty when
// low > high.
struct Int64Interval {
  std::int64_t low = INT64_MIN;
  std::int64_t high = INT64_MAX;
  bool contains(std::int64_t v) const { return low <= v && v <= high; }
};

// The interval of an ordering matcher whose every bound is an Int64; none for other matchers.
std::optional<Int64Interval> int64_interval_of(const PropertyMatcher& matcher);

struct ColumnCheck {
  ColumnData data;
  const PropertyMatcher& matcher;
  bool is_special = false;  // reads the id or title column
  CheckMode mode = CheckMode::ValueTest;
  Int64Interval interval;  // Int64Bounds only
  std::string_view text;   // TextEquals only: the matcher's text
};

enum class ColumnAnswer : std::uint8_t { NoMatch, Match, Undecided };

// Every matcher of a pattern answered from one store's typed columns.
struct ColumnFilter {
  std::vector<ColumnCheck> checks;
  const ColumnStore& store;
  bool has_special = false;  // some check reads the id or title column

  // The answer for a columnar record of `row` whose inline id and title have these kinds:
  // undecided only when a check reads the id or title column and the record keeps its own.
  ColumnAnswer matches(datatypes::Kind id_kind, datatypes::Kind title_kind, std::uint32_t row,
                       const QueryParams& params) const;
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
