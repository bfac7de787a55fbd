/*
 * Checks by tables how a date text or a query value becomes a date with a precision, how that pair
 * widens to the last day of its period, and how periods select index ranges in a sorted list of
 * dates. Parsing and argument resolution give a std::expected, so a row holds either the date with
 * its precision or the exact error text. The range checks build their queries directly and not
 * through the parser, so a parser failure doesn't spread to them.
 */
#include "ombrel/graph/features/timeseries/date_query.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/features/timeseries/date_argument.hpp"
#include "ombrel/graph/features/timeseries/key_lookup.hpp"

namespace ombrel::graph::features::timeseries {
namespace {

using datatypes::Date;

// Dereferences the result of from_civil without a check, so callers must pass a date that exists.
// A part that the precision leaves open is passed as 1, which is how the parser fills it in.
DateQuery query(std::int64_t y, std::uint32_t m, std::uint32_t d, DatePrecision precision) {
  return DateQuery{*Date::from_civil(y, m, d), precision};
}

TEST(DateQuery, Table) {
  struct Case {
    const char* text;
    std::expected<DateQuery, std::string> expected;
  };
  // Wraps the message in std::unexpected so that it lands on the failing side of the expected; one
  // comparison then covers success, failure and wording.
  const auto error = [](const char* text) { return std::unexpected(std::string(text)); };
  // Two failures are kept apart: a part that can't be read as its number is quoted as invalid,
  // while readable parts that name no supported day are out of range. So 2147483648, one above the
  // largest signed 32-bit value, is an invalid year, but 300000 is a year out of range. Outer
  // blanks, leading zeros and one plus sign per part are accepted. A leading hyphen splits off an
  // empty year and doesn't negate it. Messages quote the text before trimming, as the row of a
  // single blank shows.
  const Case cases[] = {
      {"2020", query(2020, 1, 1, DatePrecision::Year)},
      {" 2020-03 ", query(2020, 3, 1, DatePrecision::Month)},
      {"2020-02-29", query(2020, 2, 29, DatePrecision::Day)},
      {"+2020-+3", query(2020, 3, 1, DatePrecision::Month)},
      {"0002020-003-0015", query(2020, 3, 15, DatePrecision::Day)},
      {"99999", query(99999, 1, 1, DatePrecision::Year)},
      {"262142-12-31", query(262142, 12, 31, DatePrecision::Day)},
      {"2021-2-29", error("Invalid date: 2021-2-29 out of range")},
      {"2020-13", error("Invalid date: 2020-13 out of range")},
      {"2020-0", error("Invalid date: 2020-0 out of range")},
      {"2020-1-0", error("Invalid date: 2020-1-0 out of range")},
      {"300000", error("Invalid date: year 300000 out of range")},
      {"262143", error("Invalid date: year 262143 out of range")},
      {"2147483648", error("Invalid year '2147483648' in date string '2147483648'")},
      {"2020-4294967296", error("Invalid month '4294967296' in date string '2020-4294967296'")},
      {"2020-3-1-5", error("Invalid date string '2020-3-1-5'. Expected: 'YYYY', 'YYYY-M', or 'YYYY-M-D'")},
      {"-2020", error("Invalid year '' in date string '-2020'")},
      {"2020-", error("Invalid month '' in date string '2020-'")},
      {"2020-3-", error("Invalid day '' in date string '2020-3-'")},
      {"2020/3", error("Invalid year '2020/3' in date string '2020/3'")},
      {"", error("Invalid year '' in date string ''")},
      {" ", error("Invalid year '' in date string ' '")},
      {"2020 - 3", error("Invalid year '2020 ' in date string '2020 - 3'")},
      {"++2020", error("Invalid year '++2020' in date string '++2020'")},
      {"2020-3x", error("Invalid month '3x' in date string '2020-3x'")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_date_query(c.text), c.expected);
  }
}

TEST(DateQuery, ExpandEndTable) {
  struct Case {
    DateQuery period;
    Date end;
  };
  // The end of a month follows the leap year: February ends on 29 in 2020 and on 28 in 2021. In
  // kMaxYear the year and December rows expect the given date back unchanged, whereas the years
  // -262143 and 262142 still widen to 31 December.
  const Case cases[] = {
      {query(2021, 2, 1, DatePrecision::Month), *Date::from_civil(2021, 2, 28)},
      {query(2020, 2, 1, DatePrecision::Month), *Date::from_civil(2020, 2, 29)},
      {query(2020, 12, 1, DatePrecision::Month), *Date::from_civil(2020, 12, 31)},
      {query(2020, 1, 1, DatePrecision::Year), *Date::from_civil(2020, 12, 31)},
      {query(2020, 3, 15, DatePrecision::Day), *Date::from_civil(2020, 3, 15)},
      {query(262142, 12, 1, DatePrecision::Month), *Date::from_civil(262142, 12, 31)},
      {query(Date::kMaxYear, 1, 1, DatePrecision::Year), *Date::from_civil(Date::kMaxYear, 1, 1)},
      {query(Date::kMaxYear, 12, 1, DatePrecision::Month), *Date::from_civil(Date::kMaxYear, 12, 1)},
      {query(-262143, 1, 1, DatePrecision::Year), *Date::from_civil(-262143, 12, 31)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(datatypes::format_date(c.period.date));
    EXPECT_EQ(expand_end(c.period.date, c.period.precision), c.end);
  }
}

TEST(DateQuery, FindKeyIndexTable) {
  const auto day = [](std::uint32_t d) { return *Date::from_civil(2020, 1, d); };
  const std::vector<Date> none;
  // The keys must be in ascending order. Day 3 fills indices 1 to 3, between single keys at 0 and
  // 4.
  const std::vector<Date> repeated = {day(1), day(3), day(3), day(3), day(9)};
  EXPECT_EQ(find_key_index(none, day(1)), std::nullopt);
  EXPECT_EQ(find_key_index(repeated, day(1)), 0u);
  EXPECT_EQ(find_key_index(repeated, day(9)), 4u);
  EXPECT_EQ(find_key_index(repeated, day(2)), std::nullopt);
  EXPECT_EQ(find_key_index(repeated, day(10)), std::nullopt);
  // With three equal keys, indices 1 to 3 are equally good hits, so the key found is checked and
  // not its position. The ASSERT stops the test before an empty optional is dereferenced.
  const auto at = find_key_index(repeated, day(3));
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(repeated[*at], day(3));

  // Ranges over the repeated keys: a period takes every equal key; a start after the end is empty.
  EXPECT_EQ(period_range(repeated, query(2020, 1, 3, DatePrecision::Day)), (KeyRange{1, 4}));
  EXPECT_EQ(period_range(repeated, query(2020, 1, 1, DatePrecision::Month)), (KeyRange{0, 5}));
  EXPECT_EQ(period_range(none, query(2020, 1, 1, DatePrecision::Year)), (KeyRange{0, 0}));
  // The start, day 9, lies at index 4, while an end of day 1 would stop at index 1. The range
  // closes up at the start and becomes {4, 4}, so its end doesn't fall below its beginning.
  EXPECT_EQ(between_range(repeated, query(2020, 1, 9, DatePrecision::Day), query(2020, 1, 1, DatePrecision::Day)),
            (KeyRange{4, 4}));
  // A missing start opens the range at 0. The end day is included with its duplicates, so the
  // range stops at 4, one past the last day 3.
  EXPECT_EQ(between_range(repeated, std::nullopt, query(2020, 1, 3, DatePrecision::Day)), (KeyRange{0, 4}));
  // Day 2 isn't a key, so the range starts at the next larger one, at index 1; a missing end runs
  // to the size, 5.
  EXPECT_EQ(between_range(repeated, query(2020, 1, 2, DatePrecision::Day), std::nullopt), (KeyRange{1, 5}));
}

TEST(DateQuery, DateArgumentTable) {
  using datatypes::Value;
  struct Case {
    Value value;
    std::expected<DateArgument, std::string> expected;
  };
  const auto error = [](const char* text) { return std::unexpected(std::string(text)); };
  // An integer is a bare year and gets Year precision, while a date value is a Day even on 1
  // January. Null succeeds with a default argument, but 2020.0 is refused although it is whole.
  // The int64 extremes need a range test before any narrowing: cut to 32 bits they would become -1
  // and 0, which lie inside the accepted years.
  const Case cases[] = {
      {Value::int64(2020), query(2020, 1, 1, DatePrecision::Year)},
      {Value::int64(-262143), query(-262143, 1, 1, DatePrecision::Year)},
      {Value::int64(262142), query(262142, 1, 1, DatePrecision::Year)},
      {Value::int64(300000), error("ts_*() invalid year: 300000")},
      {Value::int64(262143), error("ts_*() invalid year: 262143")},
      {Value::int64(-262144), error("ts_*() invalid year: -262144")},
      {Value::int64(std::numeric_limits<std::int64_t>::max()), error("ts_*() invalid year: 9223372036854775807")},
      {Value::int64(std::numeric_limits<std::int64_t>::min()), error("ts_*() invalid year: -9223372036854775808")},
      {Value::string("2020-3"), query(2020, 3, 1, DatePrecision::Month)},
      {Value::string("x"), error("Invalid year 'x' in date string 'x'")},
      {Value::date_time(*Date::from_civil(2020, 1, 1)), query(2020, 1, 1, DatePrecision::Day)},
      {Value::null(), DateArgument{}},
      {Value::float64(2020.0),
       error("ts_*() date argument must be a string, integer, date, or null, got Float64(2020.0)")},
      {Value::boolean(true), error("ts_*() date argument must be a string, integer, date, or null, got Boolean(true)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(datatypes::debug_string(c.value));
    EXPECT_EQ(resolve_ts_date_arg(c.value), c.expected);
  }
}

}  // namespace
}  // namespace ombrel::graph::features::timeseries
