/*
 * Folds a date column with damaged cells into a PropAccum, once as a run of rows and once as a
 * list of row numbers, and expects the same totals from both.
 */
#include "ombrel/graph/introspection/detail/prop_accum.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "ombrel/datatypes/calendar.hpp"
#include "ombrel/graph/storage/column_store/typed_column.hpp"

namespace ombrel::graph::introspection::detail {
namespace {

using datatypes::Value;
using storage::column_store::FixedCells;
using storage::column_store::TypedColumn;
using storage::mapped::MmapOrVec;

// Dereferences from_days unchecked, so days must lie inside the calendar.
Value date(std::int32_t days) { return Value::date_time(*datatypes::Date::from_days(days)); }

// A day count outside the calendar is what only a damaged file holds; its cell reads as absent.
TEST(PropAccum, DateCellsOutsideTheCalendarFoldAsAbsent) {
  constexpr std::int32_t kDamaged = std::numeric_limits<std::int32_t>::max();
  ASSERT_FALSE(datatypes::Date::from_days(kDamaged));
  const TypedColumn column(FixedCells<std::int32_t>{MmapOrVec<std::int32_t>::from_vec({0, kDamaged, 0, 1, kDamaged}),
                                                    MmapOrVec<std::uint8_t>::from_vec({0, 0, 0, 0, 0})});
  // The same five rows as the run, out of order. Day 0 occurs twice and day 1 once, so three cells
  // count but just two values are distinct.
  const std::vector<std::uint32_t> listed{4, 3, 1, 0, 2};
  for (const bool as_run : {true, false}) {
    SCOPED_TRACE(as_run ? "run" : "list");
    PropAccum accum;
    const bool stored = as_run ? accum.add_column(column, RowRun{0, 5}) : accum.add_column(column, listed);
    EXPECT_TRUE(stored);
    EXPECT_EQ(accum.non_null, 3u);
    EXPECT_EQ(accum.type_name, "datetime");
    ASSERT_EQ(accum.distinct.size(), 2u);
    EXPECT_TRUE(std::ranges::find(accum.distinct, date(0)) != accum.distinct.end());
    EXPECT_TRUE(std::ranges::find(accum.distinct, date(1)) != accum.distinct.end());
  }
  // The type name comes from cells that yield a value and not from the column's own type, so
  // damaged cells alone leave it unset.
  PropAccum only_damaged;
  only_damaged.add_column(column, RowRun{1, 1});
  EXPECT_EQ(only_damaged.non_null, 0u);
  EXPECT_FALSE(only_damaged.type_name);
}

}  // namespace
}  // namespace ombrel::graph::introspection::detail
