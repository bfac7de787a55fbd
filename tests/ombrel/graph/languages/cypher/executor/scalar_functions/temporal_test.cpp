#include "ombrel/graph/languages/cypher/executor/scalar_functions/temporal.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace ombrel::graph::languages::cypher::executor::scalar_functions::temporal {
namespace {

using datatypes::Date;

Date civil_date(std::int64_t y, std::uint32_t m, std::uint32_t d) { return *Date::from_civil(y, m, d); }

TEST(ScalarSupport, ShiftMonthsTable) {
  constexpr std::int64_t kLimit = std::int64_t{1} << 31;
  struct Case {
    Date from;
    std::int64_t months;
    std::optional<Date> expected;
  };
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
    SCOPED_TRACE(::testing::Message() << datatypes::format_date(c.from) << " + " << c.months);
    EXPECT_EQ(checked_shift_months(c.from, c.months), c.expected);
  }
}

TEST(ScalarSupport, ComponentAddTable) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t start, amount, factor;
    const char* unit;
    std::optional<std::int64_t> sum;  // absent: overflow
  };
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
    std::int64_t accumulator = c.start;
    const auto added = checked_component_add(accumulator, c.amount, c.factor, c.unit);
    if (c.sum) {
      ASSERT_TRUE(added.has_value()) << added.error();
      EXPECT_EQ(accumulator, *c.sum);
    } else {
      ASSERT_FALSE(added.has_value());
      EXPECT_EQ(added.error(), std::string("duration() ") + c.unit + " component overflow");
      EXPECT_EQ(accumulator, c.start);
    }
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::temporal
