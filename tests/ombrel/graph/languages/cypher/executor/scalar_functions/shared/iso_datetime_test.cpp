/*
 * Pins the text forms that parse_iso_datetime accepts and what map_or makes of the result. Parsing
 * keeps the clock time as written and stores the offset beside it in seconds; the offset is
 * applied in map_or, so the first table expects unshifted times and the second shifted ones. at()
 * builds the timestamps for both tables.
 */
#include "ombrel/graph/languages/cypher/executor/scalar_functions/shared/iso_datetime.hpp"

#include <gtest/gtest.h>

#include "ombrel/datatypes/value_debug.hpp"

namespace ombrel::graph::languages::cypher::executor::scalar_functions::shared {
namespace {

using datatypes::Date;
using datatypes::Timestamp;
using datatypes::Value;

// One more than the largest ordinary nanosecond count, 999999999: second 60 is held as second 59
// with this count.
constexpr std::uint32_t kLeapNanos = Timestamp::kNanosPerSecond;

Timestamp at(std::int64_t y, std::uint32_t mo, std::uint32_t d, std::uint32_t h, std::uint32_t mi, std::uint32_t s,
             std::uint32_t nanos = 0) {
  // from_civil is dereferenced unchecked, so the date must exist. A leap second goes in as s = 59
  // with kLeapNanos, not as s = 60.
  return Timestamp{*Date::from_civil(y, mo, d), h * 3600 + mi * 60 + s, nanos};
}

// Having no offset is a different result from an offset of 0, which "Z" gives.
ParsedIsoDateTime naive(Timestamp ts) { return {ts, std::nullopt}; }
ParsedIsoDateTime offset(Timestamp ts, std::int32_t seconds) { return {ts, seconds}; }

TEST(ScalarSupport, ParseIsoDateTimeTable) {
  struct Case {
    const char* text;
    std::optional<ParsedIsoDateTime> expected;
  };
  // -05:30 is -(5 * 3600 + 30 * 60) = -19800. A space between date and time is taken with an
  // offset but refused without one. A missing month, day or time falls back to its lowest value:
  // "2024-06" is midnight on 1 June.
  const Case cases[] = {
      {"2024-01-02T03:04:05+02:00", offset(at(2024, 1, 2, 3, 4, 5), 7200)},
      {"2024-01-02t03:04:05.5-05:30", offset(at(2024, 1, 2, 3, 4, 5, 500000000), -19800)},
      {"2024-01-02 03:04:05Z", offset(at(2024, 1, 2, 3, 4, 5), 0)},
      {"  2024-01-02T03:04:05z\n", offset(at(2024, 1, 2, 3, 4, 5), 0)},
      {"2024-01-02T03:04:05.1234567891+00:00", offset(at(2024, 1, 2, 3, 4, 5, 123456789), 0)},
      {"2024-01-02T17:42:60+01:00", offset(at(2024, 1, 2, 17, 42, 59, kLeapNanos), 3600)},
      {"2024-01-02T03:04:05+23:59", offset(at(2024, 1, 2, 3, 4, 5), 86340)},
      {"2024-01-02T03:04:05+24:00", std::nullopt},
      {"2024-01-02T03:04:05+02:60", std::nullopt},
      {"2024-02-30T03:04:05Z", std::nullopt},
      {"2024-01-02T03:04:05+02:00 ", offset(at(2024, 1, 2, 3, 4, 5), 7200)},
      {"2024-01-02T03:04:05+02:00x", std::nullopt},
      {"2024-01-02 03:04:05", std::nullopt},
      {"2024-01-02T03:04:05", naive(at(2024, 1, 2, 3, 4, 5))},
      {"2024-01-02T03:04:05.25", naive(at(2024, 1, 2, 3, 4, 5, 250000000))},
      {"2024-01-02T03:04", naive(at(2024, 1, 2, 3, 4, 0))},
      {"2024-01-02t03:04", std::nullopt},
      {"2024-01-02T25:04", std::nullopt},
      {"2024-01-02T25:04:05Z", std::nullopt},
      {"12345-06-07T08:09:10", naive(at(12345, 6, 7, 8, 9, 10))},
      {"2024-01-02T03", std::nullopt},
      {"2024-06", naive(at(2024, 6, 1, 0, 0, 0))},
      {"2024", naive(at(2024, 1, 1, 0, 0, 0))},
      {" 2024-6-15 ", naive(at(2024, 6, 15, 0, 0, 0))},
      {"2024-13", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_iso_datetime(c.text), c.expected);
  }
}

TEST(ScalarSupport, MapOrAppliesTheOffset) {
  struct Case {
    const char* text;
    Value expected;
  };
  // The offset is subtracted: 01:00 at +02:00 is 23:00 on the day before, and 23:30 at -01:00 is
  // 00:30 in the next year.
  const Case cases[] = {
      {"2024-01-02T03:04:05+02:00", Value::timestamp(at(2024, 1, 2, 1, 4, 5))},
      {"2024-01-02T01:00:00+02:00", Value::timestamp(at(2024, 1, 1, 23, 0, 0))},
      {"2024-12-31T23:30:00-01:00", Value::timestamp(at(2025, 1, 1, 0, 30, 0))},
      {"2016-12-31T23:59:60Z", Value::timestamp(at(2016, 12, 31, 23, 59, 59, kLeapNanos))},
      {"2024-01-02T03:04", Value::timestamp(at(2024, 1, 2, 3, 4, 0))},
      {"not a date", Value::null()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(datatypes::debug_string(map_or(parse_iso_datetime(c.text), Value::null())),
              datatypes::debug_string(c.expected));
  }
  // The fallback need not be null: here an integer comes back when nothing was parsed.
  EXPECT_EQ(map_or(std::nullopt, Value::int64(7)).as_int64(), 7);
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::shared
