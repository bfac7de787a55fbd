#include "ombrel/graph/features/timeseries/date_query.hpp"

#include <gtest/gtest.h>

namespace ombrel::graph::features::timeseries {
namespace {

using datatypes::Date;

DateQuery query(std::int64_t y, std::uint32_t m, std::uint32_t d, DatePrecision precision) {
  return DateQuery{*Date::from_civil(y, m, d), precision};
}

TEST(DateQuery, Table) {
  struct Case {
    const char* text;
    std::expected<DateQuery, std::string> expected;
  };
  const auto error = [](const char* text) { return std::unexpected(std::string(text)); };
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

}  // namespace
}  // namespace ombrel::graph::features::timeseries
