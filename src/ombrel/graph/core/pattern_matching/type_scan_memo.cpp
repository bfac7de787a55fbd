/*
 * Prepares a matcher map for filtering many nodes of one type, then tests single rows of that
 * type's columns. build_type_scan_memo resolves the property names, and column_filter_of tries to
 * pair each matcher with a column and the cheapest fitting test. The resulting checks hold views
 * into the columns and references to the matchers, so both must outlive them. At run time
 * ColumnCheck::passes answers two modes inline and sends the others to passes_other.
 */
#include "ombrel/graph/core/pattern_matching/type_scan_memo.hpp"

#include <algorithm>

#include "common/overloaded.hpp"
#include "ombrel/datatypes/filtering.hpp"
#include "ombrel/graph/core/pattern_matching/property_matching.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::core::pattern_matching {
namespace {

using common::Overloaded;
using storage::column_store::ColumnKind;
using storage::column_store::FixedCells;
using storage::column_store::StrCells;

template <class T>
std::optional<T> fixed_cell(const FixedColumnView<T>& column, std::uint32_t row) {
  // The two arrays are measured separately, so each index is checked against its own array before
  // it is read.
  if (row >= column.nulls.size() || column.nulls[row] != 0 || row >= column.values.size()) return std::nullopt;
  return column.values[row];
}

template <class T>
FixedColumnView<T> view_of(const FixedCells<T>& cells) {
  return {cells.data.as_slice(), cells.nulls.as_slice()};
}

// Only these four cell types are copied out as spans. For others the variant keeps the column's
// address, so the column must not move while the result is in use.
ColumnData data_of(const TypedColumn& column) {
  return std::visit(Overloaded{[](const FixedCells<std::int64_t>& c) -> ColumnData { return view_of(c); },
                               [](const FixedCells<double>& c) -> ColumnData { return view_of(c); },
                               [](const FixedCells<std::uint32_t>& c) -> ColumnData { return view_of(c); },
                               [](const FixedCells<std::uint8_t>& c) -> ColumnData { return view_of(c); },
                               [&](const auto&) -> ColumnData { return &column; }},
                    column.cells());
}

bool is_pseudo_property(std::string_view name) {
  return name == "name" || name == "type" || name == "label" || name == "node_type";
}

// The column an entry reads, and whether it is the id or title column; none when it reads none.
std::optional<std::pair<const TypedColumn*, bool>> entry_column(const ColumnStore& store, const MemoEntry& entry) {
  // "id" and "title" are settled before the schema is consulted. If the store lacks that column
  // the entry reads none, even if the schema has a slot of the same name.
  if (entry.name == "id") return store.id_column() ? std::optional(std::pair{store.id_column(), true}) : std::nullopt;
  if (entry.name == "title") {
    return store.title_column() ? std::optional(std::pair{store.title_column(), true}) : std::nullopt;
  }
  if (is_pseudo_property(entry.name)) return std::nullopt;
  const auto slot = store.schema()->slot_of(entry.key);
  // A slot in the schema does not guarantee a column behind it, so both are checked.
  if (!slot || store.column(*slot) == nullptr) return std::nullopt;
  return std::pair{store.column(*slot), false};
}

// Where a check's test stands by its cost per row: the filter narrows by the cheapest first, so
// the dearer tests see only the rows it kept.
int cost_rank(CheckMode mode) {
  if (mode == CheckMode::Int64Bounds) return 0;
  return mode == CheckMode::StoredTextEquals ? 1 : 2;
}

std::vector<ColumnCheck> cheapest_first(const std::vector<ColumnCheck>& checks) {
  std::vector<ColumnCheck> ordered;
  // The last rank here must be the highest that cost_rank returns, or checks above it would be
  // dropped. One pass per rank keeps the map's order among equals. ColumnCheck has a reference
  // member and cannot be assigned, which rules out sorting in place.
  for (int rank = 0; rank <= 2; ++rank) {
    for (const ColumnCheck& check : checks) {
      if (cost_rank(check.mode) == rank) ordered.push_back(check);
    }
  }
  return ordered;
}

// All or nothing: a single entry without a column gives up the whole filter, because the remaining
// checks alone would ignore that matcher.
std::optional<ColumnFilter> column_filter_of(const ColumnStore* store, const std::vector<MemoEntry>& entries) {
  if (store == nullptr || store->base() != nullptr || store->has_overflow()) return std::nullopt;
  ColumnFilter filter{.checks = {}, .store = *store, .has_special = false};
  for (const MemoEntry& entry : entries) {
    const auto column = entry_column(*store, entry);
    if (!column) return std::nullopt;
    const auto [typed, special] = *column;
    CheckMode mode = CheckMode::ValueTest;
    // Both sides must be Int64. A bound of 2.5 on an Int64 column, or a bound of 5 on a Float64
    // column, stays with ValueTest.
    const auto interval = typed->kind() == ColumnKind::Int64 ? int64_interval_of(entry.matcher) : std::nullopt;
    const auto* equals = std::get_if<matcher::Equals>(&entry.matcher);
    std::string_view text;
    StoredTextColumn stored;
    if (is_string_test(entry.matcher)) {
      mode = typed->kind() == ColumnKind::Str ? CheckMode::DirectText : CheckMode::ColumnText;
      // Equality on a string column moves from DirectText to TextEquals, then to StoredTextEquals
      // if the arrays can be read directly. as_string is valid here because is_string_test accepts
      // an Equals only when it holds a String.
      if (mode == CheckMode::DirectText && equals != nullptr) {
        mode = CheckMode::TextEquals;
        text = equals->value.as_string();
        // An edited cell has its current text outside the arrays, so a single edit rules out
        // reading them directly. The choice is made once, and an edit after this point would not
        // be seen.
        if (const auto* cells = std::get_if<StrCells>(&typed->cells()); cells != nullptr && cells->edits.empty()) {
          mode = CheckMode::StoredTextEquals;
          stored = {cells->offsets.as_slice(), cells->data.as_raw_bytes(), cells->nulls.as_slice()};
        }
      }
    } else if (interval) {
      mode = CheckMode::Int64Bounds;
    }
    filter.checks.push_back(
        ColumnCheck{data_of(*typed), entry.matcher, special, mode, interval.value_or(Int64Interval{}), text, stored});
    filter.has_special = filter.has_special || special;
  }
  filter.checks = cheapest_first(filter.checks);
  return filter;
}

std::optional<std::string_view> column_text(const TypedColumn& column, std::uint32_t row) {
  // An owned text would die with this local field, so only a borrowed one can be returned as a
  // view.
  const storage::StrField field = column.str_field(row);
  if (const auto* borrowed = std::get_if<storage::StrBorrowed>(&field)) return borrowed->text;
  return std::nullopt;  // a column's own text is always borrowed
}

}  // namespace

bool ColumnCheck::passes_other(std::uint32_t row, const QueryParams& params) const {
  // Null when data holds a fixed-width view; the text modes below then report no match.
  const auto* const* typed = std::get_if<const TypedColumn*>(&data);
  switch (mode) {
    case CheckMode::StoredTextEquals:
    case CheckMode::Int64Bounds:
      // This cannot recurse without end, since passes answers both modes itself and never forwards
      // them.
      return passes(row, params);  // answered inline
    case CheckMode::TextEquals: {
      const auto cell = typed != nullptr ? (*typed)->text_at(row) : std::nullopt;
      return cell && cell_text_equals(*cell, text);
    }
    case CheckMode::DirectText: {
      const auto cell = typed != nullptr ? (*typed)->text_at(row) : std::nullopt;
      return cell && str_field_test(matcher, *cell);
    }
    case CheckMode::ColumnText: {
      const auto cell = typed != nullptr ? column_text(**typed, row) : std::nullopt;
      return cell && str_field_test(matcher, *cell);
    }
    case CheckMode::ValueTest: {
      // The only mode that uses params: an EqualsParam matcher is not a string test and has no
      // interval, so it ends up here.
      const auto value = column_value(data, row);
      return value && value_matches(params, *value, matcher);
    }
  }
  // Reached only if mode holds a number outside the enum, as each case above returns.
  return false;
}

bool bracketed_text_equals(std::string_view text, std::string_view wanted) {
  return datatypes::str_values_equal(text, wanted);
}

namespace {

// The bound as an Int64, or none.
std::optional<std::int64_t> int64_bound(const Value& bound) {
  // Nothing is converted: a Float64 bound of 5.0 gives none, and the matcher falls back to the
  // value test.
  if (!bound.is(datatypes::Kind::Int64)) return std::nullopt;
  return bound.as_int64();
}

// The interval narrowed by a lower bound; none when the bound is not an Int64.
std::optional<Int64Interval> above(Int64Interval interval, const Value& bound, bool inclusive) {
  const auto b = int64_bound(bound);
  if (!b) return std::nullopt;
  // Without this case *b + 1 would overflow. The interval returned has low above high, so it
  // contains nothing, and narrowing it further with below keeps it empty.
  if (!inclusive && *b == INT64_MAX) return Int64Interval{INT64_MAX, INT64_MIN};  // nothing is greater
  // An excluded 5 gives a low of 6 and an included 5 gives 5; max never widens an interval that is
  // already narrower.
  interval.low = std::max(interval.low, inclusive ? *b : *b + 1);
  return interval;
}

// The interval narrowed by an upper bound; none when the bound is not an Int64.
std::optional<Int64Interval> below(Int64Interval interval, const Value& bound, bool inclusive) {
  const auto b = int64_bound(bound);
  if (!b) return std::nullopt;
  // Guards *b - 1 against overflow in the same way.
  if (!inclusive && *b == INT64_MIN) return Int64Interval{INT64_MAX, INT64_MIN};  // nothing is less
  interval.high = std::min(interval.high, inclusive ? *b : *b - 1);
  return interval;
}

}  // namespace

// None means that the matcher cannot be put as an interval, whereas an empty interval is an
// answer. A Range from 9 to 5 gives low 9 and high 5 and matches nothing; a Range with one Float64
// bound gives none.
std::optional<Int64Interval> int64_interval_of(const PropertyMatcher& matcher) {
  const Int64Interval all;
  return std::visit(
      Overloaded{[&](const matcher::GreaterThan& m) { return above(all, m.value, false); },
                 [&](const matcher::GreaterOrEqual& m) { return above(all, m.value, true); },
                 [&](const matcher::LessThan& m) { return below(all, m.value, false); },
                 [&](const matcher::LessOrEqual& m) { return below(all, m.value, true); },
                 [&](const matcher::Range& m) -> std::optional<Int64Interval> {
                   const auto low = above(all, m.lower, m.lower_inclusive);
                   return low ? below(*low, m.upper, m.upper_inclusive) : std::nullopt;
                 },
                 [](const auto&) -> std::optional<Int64Interval> { return std::nullopt; }},
      matcher);
}

// A null fixed-width cell comes back as none rather than as a Null value, so passes_other rejects
// it without asking the matcher.
std::optional<Value> column_value(const ColumnData& data, std::uint32_t row) {
  return std::visit(Overloaded{[&](const Int64Column& c) -> std::optional<Value> {
                                 const auto cell = fixed_cell(c, row);
                                 return cell ? std::optional(Value::int64(*cell)) : std::nullopt;
                               },
                               [&](const Float64Column& c) -> std::optional<Value> {
                                 const auto cell = fixed_cell(c, row);
                                 return cell ? std::optional(Value::float64(*cell)) : std::nullopt;
                               },
                               [&](const UniqueIdColumn& c) -> std::optional<Value> {
                                 const auto cell = fixed_cell(c, row);
                                 return cell ? std::optional(Value::unique_id(*cell)) : std::nullopt;
                               },
                               [&](const BoolColumn& c) -> std::optional<Value> {
                                 const auto cell = fixed_cell(c, row);
                                 return cell ? std::optional(Value::boolean(*cell != 0)) : std::nullopt;
                               },
                               [&](const TypedColumn* c) { return c->get(row); }},
                    data);
}

std::optional<TypeScanMemo> build_type_scan_memo(const dir_graph::DirGraph& graph, InternedKey type_key,
                                                 const PropertyMatchers& properties) {
  const auto type_name = graph.interner.try_resolve(type_key);
  // Aliases are resolved per type name, so nothing can be prepared without one.
  if (!type_name) return std::nullopt;
  const ColumnStore* store = graph.backend.column_store(type_key);
  std::vector<MemoEntry> entries;
  for (const auto& [written, matcher] : properties) {
    const std::string_view name = graph.resolve_alias(*type_name, written);
    // The key comes from the resolved name, not the written one, so that the schema lookup finds
    // the property behind an alias.
    entries.push_back(MemoEntry{name, matcher, InternedKey::from_name(name)});
  }
  // Must run before entries is moved into the memo below. The checks stay valid after the move
  // because they refer to the matchers in the caller's map, not to the entries. A null store
  // yields no filter, but the memo is still returned.
  auto filter = column_filter_of(store, entries);
  return TypeScanMemo{.entries = std::move(entries), .column_filter = std::move(filter), .type_name = *type_name,
                      .type_key = type_key, .column_store = store};
}

}  // namespace ombrel::graph::core::pattern_matching
