/*
 * Checks the temporal scalar functions at two levels. The first namespace calls the
 * overflow-checked helpers directly with boundary numbers. The second evaluates Cypher text
 * through an executor and compares the printed outcome, so that values, nulls and error messages
 * go through one string comparison. Expected values are printed by the same debug_string
 * formatter, which leaves the tables independent of its format. The clock test replaces the
 * executor's wall clock and the process time zone, and the zone has to be in place before a call
 * is evaluated.
 */
#include "ombrel/graph/languages/cypher/executor/scalar_functions/temporal.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "../expression/expression_fixture.hpp"
#include "../expression/form_graph_fixture.hpp"

namespace ombrel::graph::languages::cypher::executor::scalar_functions::temporal {
namespace {

using datatypes::Date;

// The result of from_civil is dereferenced unchecked, so the three numbers must name a date it
// accepts. Rows that expect no date use std::nullopt instead of passing an impossible one here.
Date civil_date(std::int64_t y, std::uint32_t m, std::uint32_t d) { return *Date::from_civil(y, m, d); }

// Shifting by months keeps the day of the month where the target month has it and otherwise falls
// back to that month's last day. A result outside the supported years, or a month count that is
// too large, gives no date.
TEST(ScalarSupport, ShiftMonthsTable) {
  // 2^31, one more than the largest 32-bit signed integer. It is computed in 64 bits because the
  // shift itself would overflow an int.
  constexpr std::int64_t kLimit = std::int64_t{1} << 31;
  struct Case {
    Date from;
    std::int64_t months;
    std::optional<Date> expected;
  };
  // January 31 plus 1 month gives February 29 in 2024 but February 28 in 2023. Going back 13
  // months from 2024-01-15 crosses two year boundaries: 2024 * 12 + 0 - 13 = 24275, which is year
  // 2022, month index 11, so December. The rows around year 0 need division that rounds down: one
  // month before January of year 0 is index -1, which must become December of year -1, where
  // rounding toward zero would stay in year 0.
  const Case cases[] = {
      {civil_date(2024, 1, 31), 1, civil_date(2024, 2, 29)},
      {civil_date(2023, 1, 31), 1, civil_date(2023, 2, 28)},
      {civil_date(2023, 3, 31), -1, civil_date(2023, 2, 28)},
      {civil_date(2024, 3, 31), -1, civil_date(2024, 2, 29)},
      {civil_date(2024, 5, 15), 0, civil_date(2024, 5, 15)},
      {civil_date(2024, 11, 30), 3, civil_date(2025, 2, 28)},
      {civil_date(2024, 1, 15), -13, civil_date(2022, 12, 15)},
      {civil_date(1, 1, 1), -1, civil_date(0, 12, 1)},
      {civil_date(0, 1, 1), -1, civil_date(-1, 12, 1)},
      {civil_date(2000, 1, 1), 12 * 100000, civil_date(102000, 1, 1)},
      {civil_date(2000, 1, 1), kLimit, std::nullopt},
      {civil_date(2000, 1, 1), -kLimit, std::nullopt},
      {civil_date(2000, 1, 1), kLimit - 1, std::nullopt},  // past the last supported year
      {civil_date(Date::kMaxYear, 12, 1), 1, std::nullopt},
      {civil_date(Date::kMinYear, 1, 31), -1, std::nullopt},
  };
  for (const Case& c : cases) {
    // The trace names the row in a failure message, since all rows share one expectation.
    SCOPED_TRACE(::testing::Message() << datatypes::format_date(c.from) << " + " << c.months);
    EXPECT_EQ(checked_shift_months(c.from, c.months), c.expected);
  }
}

// The helper adds amount * factor to an accumulator passed by reference. Both the product and the
// sum can leave the 64-bit range, and the rows cover each separately.
TEST(ScalarSupport, ComponentAddTable) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t start, amount, factor;
    const char* unit;
    std::optional<std::int64_t> sum;  // absent: overflow
  };
  // The first row is 5 + 2 * 12 = 29. kMax / 12 is the largest year count whose product fits, so
  // one more overflows in the multiplication. With start 1 and amount kMax the product fits and
  // only the addition overflows. kMin * -1 overflows because the positive range is one shorter
  // than the negative. A zero amount must leave even kMin as it is.
  const Case cases[] = {
      {5, 2, 12, "years", 29},
      {0, -3, 7, "weeks", -21},
      {0, kMax / 12, 12, "years", kMax / 12 * 12},
      {0, kMax / 12 + 1, 12, "years", std::nullopt},
      {1, kMax, 1, "seconds", std::nullopt},
      {-1, kMin, 1, "days", std::nullopt},
      {kMin, 0, 3600, "hours", kMin},
      {0, kMin, -1, "minutes", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start << " + " << c.amount << " x " << c.factor);
    // A fresh copy for each row, because the helper writes its result into this variable and the
    // original start is needed for the comparison after a failure.
    std::int64_t accumulator = c.start;
    const auto added = checked_component_add(accumulator, c.amount, c.factor, c.unit);
    if (c.sum) {
      // An ASSERT leaves the whole test function, so a row that fails here also keeps the later
      // rows from running. It prints the helper's error, which exists only when the add failed.
      ASSERT_TRUE(added.has_value()) << added.error();
      EXPECT_EQ(accumulator, *c.sum);
    } else {
      // This has to stop the test when the add succeeded, as there is then no error to read on the
      // next line.
      ASSERT_FALSE(added.has_value());
      EXPECT_EQ(added.error(), std::string("duration() ") + c.unit + " component overflow");
      // A failed add must not leave a partial or wrapped sum behind in the accumulator.
      EXPECT_EQ(accumulator, c.start);
    }
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::temporal

namespace ombrel::graph::languages::cypher::executor {
namespace {

using namespace testing;
using datatypes::Date;
using datatypes::Timestamp;

std::string temporal_date_text(std::int64_t y, std::uint32_t m, std::uint32_t d) {
  return datatypes::debug_string(Value::date_time(*Date::from_civil(y, m, d)));
}

// The time of day is stored as seconds since midnight, so 10:30 becomes 10 * 3600 + 30 * 60 =
// 37800. The date must be valid, as it is dereferenced unchecked.
std::string temporal_timestamp_text(std::int64_t y, std::uint32_t m, std::uint32_t d, std::uint32_t hour,
                                    std::uint32_t minute, std::uint32_t second = 0) {
  return datatypes::debug_string(
      Value::timestamp(Timestamp{*Date::from_civil(y, m, d), hour * 3600 + minute * 60 + second, 0}));
}

// Months, days and seconds stay separate parts and are not normalised into each other: 25 hours
// given as hours would be expected as 90000 seconds, not as a day and an hour.
std::string temporal_duration_text(std::int32_t months, std::int32_t days, std::int64_t seconds) {
  return datatypes::debug_string(Value::duration(months, days, seconds));
}

class TemporalFunctions : public FormGraphTest {};

// The rows also fix the order of checks. A null argument wins over a wrongly typed one in
// date_diff, add_days and date_truncate, even when the wrong type comes first. Text that cannot be
// read as a date or time gives null, while a value of the wrong type or a wrong argument count
// gives an error. In duration, the value is checked before the key, so {foo: 'x'} complains about
// the number and not about the unknown key.
TEST_F(TemporalFunctions, Table) {
  struct Case {
    const char* text;
    // Either a printed value, the null text, or a message that starts with "error: ".
    std::string expected;
  };
  // The printed form of a null. A string result prints inside String("..."), so the two cannot be
  // confused.
  const std::string null = "Null";
  // datetime moves 10:30+02:00 to 08:30 UTC, while localdatetime keeps the written clock.
  // date_diff counts whole elapsed days rounded toward zero: from 00:00:00.75 to 00:00:00.5 the
  // next day is just under 24 hours, hence 0. Duration keys accumulate, so days 2.0 and 3 make 5,
  // and years 1 with months 2 make 14 months. 178956971 years are 2147483652 months, past the
  // 32-bit limit. Adding 260118 years to 2024 reaches 262142, the last supported year. Weeks start
  // on Monday, so Sunday 2024-03-17 truncates to March 11, also for dates before 1970.
  const Case cases[] = {
      // date
      {"date('2024-03-15')", temporal_date_text(2024, 3, 15)},
      {"date(' 2024-3 ')", temporal_date_text(2024, 3, 1)},
      {"date('2024')", temporal_date_text(2024, 1, 1)},
      {"date('2024-02-30')", null},
      {"date('2024-03-15T10:00:00')", null},
      {"date(date('2024-03-15'))", temporal_date_text(2024, 3, 15)},
      {"date(null)", null},
      {"date(datetime('2024-03-15T10:00:00'))",
       "error: date() argument must be a string, got Timestamp(2024-03-15T10:00:00)"},
      {"date(5)", "error: date() argument must be a string, got Int64(5)"},
      {"date()", "error: date() requires 1 argument: date('2020-01-15')"},
      {"date('2024', '2025')", "error: date() requires 1 argument: date('2020-01-15')"},
      {"date($missing)", "error: Missing parameter: $missing"},
      // datetime and localdatetime
      {"datetime('2024-03-15T10:30:00+02:00')", temporal_timestamp_text(2024, 3, 15, 8, 30)},
      {"datetime('2024-03-15T23:30:00-01:00')", temporal_timestamp_text(2024, 3, 16, 0, 30)},
      {"localdatetime('2024-03-15T10:30:00+02:00')", temporal_timestamp_text(2024, 3, 15, 10, 30)},
      {"localdatetime('2024-03-15T23:30:00-01:00')", temporal_timestamp_text(2024, 3, 15, 23, 30)},
      {"datetime('2024-03-15T10:30')", temporal_timestamp_text(2024, 3, 15, 10, 30)},
      {"datetime('2024-03-15')", temporal_timestamp_text(2024, 3, 15, 0, 0)},
      {"datetime('2024-03-15 10:30:00')", null},
      {"datetime('2024-03-15T10:30Z')", null},
      {"datetime('2024-03-15 10:30:00Z')", temporal_timestamp_text(2024, 3, 15, 10, 30)},
      {"datetime('12345-01-01T00:00:00')", temporal_timestamp_text(12345, 1, 1, 0, 0)},
      {"datetime('soon')", null},
      {"datetime(date('2024-03-15'))", temporal_timestamp_text(2024, 3, 15, 0, 0)},
      {"datetime(datetime('2024-03-15T10:30:05'))", temporal_timestamp_text(2024, 3, 15, 10, 30, 5)},
      {"datetime(null)", null},
      {"datetime(1)", "error: datetime() argument must be a string, got Int64(1)"},
      {"datetime('a', 'b')",
       "error: datetime() requires 0 or 1 argument: datetime() or datetime('2024-03-15T10:30:00')"},
      {"localdatetime('2024-03-15')", temporal_timestamp_text(2024, 3, 15, 0, 0)},
      {"localdatetime('soon')", null},
      {"localdatetime(null)", null},
      {"localdatetime(date('2024-01-01'))", "error: local temporal argument must be a string"},
      {"localdatetime(datetime('2024-01-01'))", "error: local temporal argument must be a string"},
      {"localdatetime('a', 'b')", "error: local temporal functions take 0 or 1 string argument"},
      // time and localtime
      {"time('10:30')", "String(\"10:30:00\")"},
      {"time('7:05:09')", "String(\"07:05:09\")"},
      {"localtime('7:05')", "String(\"07:05:00\")"},
      {"time('10:30:15.5')", null},
      {"time('10h')", null},
      {"time(' 10:30')", null},
      {"time('24:00')", null},
      {"time('2024-01-01T10:30:00')", null},
      {"time(null)", null},
      {"time(date('2024-01-01'))", "error: local temporal argument must be a string"},
      {"localtime(10)", "error: local temporal argument must be a string"},
      {"time('10:30', '11:00')", "error: local temporal functions take 0 or 1 string argument"},
      // date_diff
      {"date_diff(date('2024-03-15'), date('2024-03-01'))", "Int64(14)"},
      {"datediff(date('2024-03-01'), date('2024-03-15'))", "Int64(-14)"},
      {"date_diff(datetime('2024-03-02T23:00:00'), date('2024-03-01'))", "Int64(1)"},
      {"date_diff(date('2024-03-01'), datetime('2024-03-02T23:00:00'))", "Int64(-1)"},
      {"date_diff(datetime('2024-03-02T00:00:00.5'), datetime('2024-03-01T00:00:00.75'))", "Int64(0)"},
      {"date_diff('2024-03-02', date('2024-03-01'))", "error: date_diff() arguments must be dates"},
      {"date_diff(date('2024-03-01'), 5)", "error: date_diff() arguments must be dates"},
      {"date_diff(null, 'x')", null},
      {"date_diff(date('2024-03-01'))", "error: date_diff() requires 2 date arguments"},
      // duration.between
      {"duration.between(date('2024-01-01'), datetime('2024-01-02T01:00:00'))", temporal_duration_text(0, 1, 3600)},
      {"duration.between(datetime('2024-01-02T01:00:00'), date('2024-01-01'))",
       temporal_duration_text(0, -1, -3600)},
      {"duration.between(datetime('2024-01-01T00:00:00.75'), datetime('2024-01-01T00:00:02.5'))",
       temporal_duration_text(0, 0, 1)},
      {"duration.between(null, date('2024-01-01'))", null},
      {"duration.between('2024-01-01', date('2024-01-01'))",
       "error: duration.between() arguments must be datetime values"},
      {"duration.between(date('2024-01-01'))", "error: duration.between() requires 2 datetime arguments"},
      // duration
      {"duration({hours: 1, minutes: 30})", temporal_duration_text(0, 0, 5400)},
      {"duration({years: 1, months: 2, weeks: 1})", temporal_duration_text(14, 7, 0)},
      {"duration({days: 2.0, seconds: -5, days: 3})", temporal_duration_text(0, 5, -5)},
      {"duration({days: null})", temporal_duration_text(0, 0, 0)},
      {"duration({})", temporal_duration_text(0, 0, 0)},
      {"duration({months: -2147483648})", temporal_duration_text(-2147483648, 0, 0)},
      {"duration({days: 1.5})", "error: duration({days: ...}) expects a number"},
      {"duration({days: 'x'})", "error: duration({days: ...}) expects a number"},
      {"duration({days: true})", "error: duration({days: ...}) expects a number"},
      {"duration({days: 1.0e19})", "error: duration({days: ...}) expects a number"},
      {"duration({days: 9223372036854775808.0})", "error: duration({days: ...}) expects a number"},
      {"duration({days: -9223372036854775808.0})",
       "error: duration() calendar days exceed the supported i32 range"},
      {"duration({foo: 'x'})", "error: duration({foo: ...}) expects a number"},
      {"duration({Days: 1})",
       "error: duration(): unknown key 'Days' (expected years/months/weeks/days/hours/minutes/seconds)"},
      {"duration({days: 1, Hours: 1})",
       "error: duration(): unknown key 'Hours' (expected years/months/weeks/days/hours/minutes/seconds)"},
      {"duration({hours: 9223372036854775807})", "error: duration() hours component overflow"},
      {"duration({seconds: 9223372036854775807, seconds: 1})", "error: duration() seconds component overflow"},
      {"duration({months: 2147483648})", "error: duration() calendar months exceed the supported i32 range"},
      {"duration({years: 178956971})", "error: duration() calendar months exceed the supported i32 range"},
      {"duration({days: 2147483648})", "error: duration() calendar days exceed the supported i32 range"},
      {"duration({days: 2147483648, months: 2147483648})",
       "error: duration() calendar months exceed the supported i32 range"},
      {"duration({days: $missing})", "error: Missing parameter: $missing"},
      {"duration(m)", "error: duration() requires a map literal: duration({days: N})"},
      {"duration($xs)", "error: duration() requires a map literal: duration({days: N})"},
      {"duration()", "error: duration() requires 1 map argument: duration({days: N})"},
      // add_days, add_months, add_years
      {"add_months(date('2024-01-31'), 1)", temporal_date_text(2024, 2, 29)},
      {"add_months(date('2024-01-31'), -2)", temporal_date_text(2023, 11, 30)},
      {"add_years(date('2024-02-29'), 1)", temporal_date_text(2025, 2, 28)},
      {"add_days(date('2024-03-01'), -1)", temporal_date_text(2024, 2, 29)},
      {"add_days(date('2024-03-01'), 3000000000)", null},
      {"add_days(date('262142-12-31'), 1)", null},
      {"add_days(date('-262143-01-01'), -1)", null},
      {"add_months(date('262142-12-01'), 1)", null},
      {"add_months(date('2024-01-01'), 2147483648)", null},
      {"add_years(date('2024-01-01'), 260118)", temporal_date_text(262142, 1, 1)},
      {"add_years(date('2024-01-01'), 260119)", null},
      {"add_years(date('2024-01-01'), 922337203685477581)", null},
      {"add_days(datetime('2024-03-01T00:00:00'), 1)", "error: add_days() expects (date, integer)"},
      {"add_days(date('2024-03-01'), 1.0)", "error: add_days() expects (date, integer)"},
      {"add_days('x', 1)", "error: add_days() expects (date, integer)"},
      {"add_days(null, 'x')", null},
      {"add_days('x', null)", null},
      {"add_days(date('2024-03-01'), null)", null},
      {"add_months(date('2024-03-01'), 'x')", "error: add_months() expects (date, integer)"},
      {"add_years(date('2024-03-01'), 1.5)", "error: add_years() expects (date, integer)"},
      {"add_days(date('2024-03-01'))", "error: add_days() requires 2 args: add_days(date, n_days)"},
      {"add_months(date('2024-03-01'), 1, 2)", "error: add_months() requires 2 args: add_months(date, n_months)"},
      {"add_years()", "error: add_years() requires 2 args: add_years(date, n_years)"},
      {"add_days($missing, 1)", "error: Missing parameter: $missing"},
      // date_truncate
      {"date_truncate(date('2024-03-14'), 'week')", temporal_date_text(2024, 3, 11)},
      {"date_truncate(date('2024-03-17'), 'weeks')", temporal_date_text(2024, 3, 11)},
      {"date_truncate(date('2024-03-11'), 'week')", temporal_date_text(2024, 3, 11)},
      {"date_truncate(date('1969-12-31'), 'week')", temporal_date_text(1969, 12, 29)},
      {"date_truncate(date('2024-03-14'), 'months')", temporal_date_text(2024, 3, 1)},
      {"date_truncate(date('2024-03-14'), 'year')", temporal_date_text(2024, 1, 1)},
      {"date_truncate(date('2024-03-14'), 'day')", temporal_date_text(2024, 3, 14)},
      {"date_truncate(date('2024-03-14'), 'Year')",
       "error: date_truncate() unit must be year/month/week/day, got 'Year'"},
      {"date_truncate(date('2024-03-14'), 1)", "error: date_truncate() expects (date, string)"},
      {"date_truncate('2024-03-14', 'year')", "error: date_truncate() expects (date, string)"},
      {"date_truncate(null, 1)", null},
      {"date_truncate(date('2024-03-14'))",
       "error: date_truncate() requires 2 args: date_truncate(date, 'year'|'month'|'week'|'day')"},
  };
  for (const Case& c : cases) {
    // The call text itself identifies the row when the comparison fails.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(evaluated(executor_, c.text, row_), c.expected);
  }
}

// Sets TZ for the life of the object, restoring the previous setting afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // The text is copied into a string because the pointer from getenv may no longer be valid once
    // setenv has changed the variable.
    if (const char* previous = std::getenv("TZ")) previous_ = previous;
    // The last argument makes setenv replace a value that is already there; with 0 an existing TZ
    // would win.
    setenv("TZ", zone, 1);
    // The C library keeps its own decoded copy of the zone, and tzset makes it read TZ again.
    tzset();
  }
  // Runs at the end of the scope, also when a failed ASSERT returns early, so the zone does not
  // leak into later tests. The environment belongs to the whole process, so no other thread may be
  // using it meanwhile.
  ~ScopedTimeZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      // A variable that was absent has to be removed, because any value left in TZ would keep
      // overriding the system's own zone.
      unsetenv("TZ");
    }
    tzset();
  }
  // A copy would restore the setting a second time, possibly after another object had changed it.
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  // Empty when TZ was not set on entry, which differs from having been set to some text.
  std::optional<std::string> previous_;
};

// Without arguments, datetime() gives the local clock just as localdatetime() does, unlike the
// parsing of text with an offset, where the two differ.
TEST_F(TemporalFunctions, ClockReadsLocalWallClock) {
  // A fixed instant makes the results repeatable. Each TEST_F gets its own fixture object, so the
  // replaced clock does not reach other tests.
  executor_.wall_clock = [] {
    using namespace std::chrono;
    // The instant is 22:30 UTC on the last day of June, late enough that a zone east of UTC is
    // already in the next day and month.
    return system_clock::time_point{sys_days{year{2024} / 6 / 30} + hours{22} + minutes{30}};
  };
  struct Case {
    const char* zone;
    std::string date_time;
    std::string time_of_day;
  };
  // Summer time applies in both real zones: Oslo is at UTC+2, so 22:30 becomes 00:30 on July 1,
  // and New York at UTC-4 shows 18:30 on June 30. A zone name the system does not know reads as
  // UTC.
  const Case cases[] = {
      {"Europe/Oslo", temporal_timestamp_text(2024, 7, 1, 0, 30), "String(\"00:30:00\")"},
      {"America/New_York", temporal_timestamp_text(2024, 6, 30, 18, 30), "String(\"18:30:00\")"},
      {"Nowhere/Unknown", temporal_timestamp_text(2024, 6, 30, 22, 30), "String(\"22:30:00\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    // It must be a named variable, since a temporary would restore the old zone before the calls
    // below. It ends with each pass, so the next row starts from the original setting.
    const ScopedTimeZone zone(c.zone);
    EXPECT_EQ(evaluated(executor_, "datetime()", row_), c.date_time);
    EXPECT_EQ(evaluated(executor_, "localdatetime()", row_), c.date_time);
    EXPECT_EQ(evaluated(executor_, "time()", row_), c.time_of_day);
    EXPECT_EQ(evaluated(executor_, "localtime()", row_), c.time_of_day);
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
