#include "ombrel/graph/core/pattern_matching/detail/row_selection.hpp"

#include <algorithm>
#include <cstring>

namespace ombrel::graph::core::pattern_matching::detail {
namespace {

// Whether a row is one of the store's live rows; any row passes without a store. The row flags
// are read only when the store knows a removed row.
class LiveRow {
 public:
  explicit LiveRow(const ColumnStore* store)  // nullptr: every row passes
      : rows_(store != nullptr ? store->row_count() : UINT32_MAX),
        flagged_(store != nullptr && store->has_removed_rows() ? store : nullptr) {}
  // The rows past the last live one.
  std::size_t limit() const { return rows_; }
  bool removed(std::uint32_t row) const { return flagged_ != nullptr && flagged_->is_removed(row); }

 private:
  std::uint32_t rows_;
  const ColumnStore* flagged_;  // may be null: no row is removed
};

// Keeps the rows that pass `test`, in order, without a branch per row; gives how many are left.
template <class Test>
std::size_t narrow(std::span<SelectedRow> selected, Test test) {
  std::size_t left = 0;
  for (const SelectedRow candidate : selected) {
    selected[left] = candidate;
    left += test(candidate.row) ? 1 : 0;
  }
  return left;
}

// An interval test without a branch: a value lies in [low, high] when its unsigned distance
// above low is at most the interval's width.
class BranchlessBounds {
 public:
  explicit BranchlessBounds(Int64Interval interval)
      : low_(static_cast<std::uint64_t>(interval.low)),
        width_(static_cast<std::uint64_t>(interval.high) - static_cast<std::uint64_t>(interval.low)) {}
  bool contains(std::int64_t value) const { return static_cast<std::uint64_t>(value) - low_ <= width_; }

 private:
  std::uint64_t low_;
  std::uint64_t width_;
};

// The bounds test reads the cells of every row, so it runs first and is written as arithmetic:
// a row past the arrays reads row 0 and is then dropped.
std::size_t narrow_by_bounds(const ColumnCheck& check, std::span<SelectedRow> selected, LiveRow live) {
  const Int64Column& column = *std::get_if<Int64Column>(&check.data);
  const std::size_t rows = std::min({column.values.size(), column.nulls.size(), live.limit()});
  const Int64Interval interval = check.interval;
  if (rows == 0 || interval.low > interval.high) return 0;
  const std::int64_t* values = column.values.data();
  const std::uint8_t* nulls = column.nulls.data();
  const BranchlessBounds bounds(interval);
  return narrow(selected, [&](std::uint32_t row) {
    const bool inside = row < rows;
    const std::uint32_t at = inside ? row : 0;
    return inside & (nulls[at] == 0) & bounds.contains(values[at]) & !live.removed(at);
  });
}

// The bounds test over consecutive rows, reading the arrays in order; the rows past the arrays
// are dropped.
std::size_t bounds_over_run(const ColumnCheck& check, std::uint32_t first_row, std::span<SelectedRow> selected,
                            LiveRow live) {
  const Int64Column& column = *std::get_if<Int64Column>(&check.data);
  const std::size_t rows = std::min({column.values.size(), column.nulls.size(), live.limit()});
  const Int64Interval interval = check.interval;
  if (first_row >= rows || interval.low > interval.high) return 0;
  const std::size_t count = std::min(selected.size(), rows - first_row);
  const std::int64_t* values = column.values.data() + first_row;
  const std::uint8_t* nulls = column.nulls.data() + first_row;
  const BranchlessBounds bounds(interval);
  std::size_t left = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const auto row = first_row + static_cast<std::uint32_t>(k);
    selected[left] = SelectedRow{row, static_cast<std::uint32_t>(k)};
    left += (nulls[k] == 0) & bounds.contains(values[k]) & !live.removed(row) ? 1 : 0;
  }
  return left;
}

// Lengths are compared before bytes; a cell that differs can still equal the text when it is
// bracket-wrapped, and only then is the full test run.
std::size_t narrow_by_stored_text(const ColumnCheck& check, std::span<SelectedRow> selected, LiveRow live) {
  const StoredTextColumn& stored = check.stored;
  const std::size_t rows =
      std::min({stored.nulls.size(), stored.offsets.empty() ? 0 : stored.offsets.size() - 1, live.limit()});
  const std::uint64_t* offsets = stored.offsets.data();
  const char* bytes = reinterpret_cast<const char*>(stored.bytes.data());
  const std::string_view wanted = check.text;
  return narrow(selected, [&](std::uint32_t row) {
    if (row >= rows || stored.nulls[row] != 0 || live.removed(row)) return false;
    const std::uint64_t start = offsets[row];
    const std::uint64_t end = offsets[row + 1];
    if (start > end || end > stored.bytes.size()) return false;
    const std::size_t length = end - start;
    if (length == wanted.size() && std::memcmp(bytes + start, wanted.data(), length) == 0) return true;
    return length != 0 && bytes[start] == '[' && bracketed_text_equals(std::string_view(bytes + start, length), wanted);
  });
}

std::size_t narrow_by_check(const ColumnCheck& check, std::span<SelectedRow> selected, LiveRow live,
                            const QueryParams& params) {
  if (check.mode == CheckMode::Int64Bounds) return narrow_by_bounds(check, selected, live);
  if (check.mode == CheckMode::StoredTextEquals && !check.text.starts_with('[')) {
    return narrow_by_stored_text(check, selected, live);
  }
  return narrow(selected, [&](std::uint32_t row) {
    return row < live.limit() && !live.removed(row) && check.passes(row, params);
  });
}

// Narrows `selected` by each of `checks` in turn; gives how many are left.
std::size_t narrow_by_checks(std::span<const ColumnCheck> checks, std::span<SelectedRow> selected, LiveRow live,
                             const QueryParams& params) {
  std::size_t left = selected.size();
  for (const ColumnCheck& check : checks) {
    left = narrow_by_check(check, selected.first(left), live, params);
    live = LiveRow{nullptr};
  }
  return left;
}

// A row past the store or removed matches no filter that reads a property column: the first
// check drops such rows, and the others see live rows only.
LiveRow first_check_rows(const ColumnFilter& filter) {
  const bool reads_rows = std::any_of(filter.checks.begin(), filter.checks.end(),
                                      [](const ColumnCheck& check) { return !check.is_special; });
  return LiveRow{reads_rows ? &filter.store : nullptr};
}

}  // namespace

std::size_t select_matching_rows(const ColumnFilter& filter, std::span<SelectedRow> selected, const QueryParams& params) {
  return narrow_by_checks(filter.checks, selected, first_check_rows(filter), params);
}

std::size_t select_matching_run(const ColumnFilter& filter, std::uint32_t first_row, std::span<SelectedRow> selected,
                                const QueryParams& params) {
  const LiveRow live = first_check_rows(filter);
  const std::span<const ColumnCheck> checks(filter.checks);
  if (!checks.empty() && checks.front().mode == CheckMode::Int64Bounds) {
    const std::size_t left = bounds_over_run(checks.front(), first_row, selected, live);
    return narrow_by_checks(checks.subspan(1), selected.first(left), LiveRow{nullptr}, params);
  }
  for (std::size_t k = 0; k < selected.size(); ++k) {
    selected[k] = SelectedRow{first_row + static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(k)};
  }
  return narrow_by_checks(checks, selected, live, params);
}

}  // namespace ombrel::graph::core::pattern_matching::detail
