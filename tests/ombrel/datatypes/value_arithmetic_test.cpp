/*
 * Checks the five arithmetic operations on values of mixed kinds, and the joining of values as
 * text. An operation returns either a value or an error text, and the tables keep these apart: the
 * first holds rows that end in a value, the second rows that end in an error. Null counts as a
 * value and is the answer for unsupported pairs of kinds and for dates out of range, so it belongs
 * to the first table. Integer and duration overflow, and integer division by zero, are errors.
 */
#include "ombrel/datatypes/value_arithmetic.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/datatypes/value_order.hpp"
#include "test_values.hpp"

namespace ombrel::datatypes {
namespace {
using namespace testing;

// The ends of the 64-bit range, used to drive operations just past it.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

using Op = std::expected<Value, std::string> (*)(const Value&, const Value&);

TEST(ValueArithmetic, ResultsAndNulls) {
  const Value null = Value::null();
  // Division truncates toward zero and the remainder takes the dividend's sign: -7 / 2 is -3, so
  // -7 % 2 is -7 - (-3 * 2) = -1. If either side is a float, a zero divisor gives null, not an
  // error. Two unique ids add up as floats, 1 + 2 = 3.0. Text plus null is null, but a list takes
  // the null in as an item.
  const struct Case {
    const char* name;
    Op op;
    // A month added to 2020-01-31 gives 2020-03-01, which is 30 days later, not the last day of
    // February. Seconds do not move a plain date, even 86400 of them. The difference of two
    // timestamps drops the fraction toward zero, so 1.5 s gives 1 and -1.5 s gives -1, not -2.
    Value l, r, expected;
  } cases[] = {
      {"7 / 2", arithmetic_div_checked, I(7), I(2), I(3)},
      {"-7 / 2", arithmetic_div_checked, I(-7), I(2), I(-3)},
      {"-7 % 2", arithmetic_mod_checked, I(-7), I(2), I(-1)},
      {"7 % -2", arithmetic_mod_checked, I(7), I(-2), I(1)},
      {"7.0 / 0", arithmetic_div_checked, F(7.0), I(0), null},
      {"7 / 0.0", arithmetic_div_checked, I(7), F(0.0), null},
      {"7 / -0.0", arithmetic_div_checked, I(7), F(-0.0), null},
      {"7.5 % 0", arithmetic_mod_checked, F(7.5), I(0), null},
      {"-7.5 % 2", arithmetic_mod_checked, F(-7.5), I(2), F(-1.5)},
      {"1 + 2.5", arithmetic_add_checked, I(1), F(2.5), F(3.5)},
      {"uid + uid", arithmetic_add_checked, Value::unique_id(1), Value::unique_id(2), F(3.0)},
      {"a + 1", arithmetic_add_checked, S("a"), I(1), S("a1")},
      {"1 + a", arithmetic_add_checked, I(1), S("a"), S("1a")},
      {"a + 1.0", arithmetic_add_checked, S("a"), F(1.0), S("a1.0")},
      {"a + null", arithmetic_add_checked, S("a"), null, null},
      {"null + a", arithmetic_add_checked, null, S("a"), null},
      {"[1] + 2", arithmetic_add_checked, L({I(1)}), I(2), L({I(1), I(2)})},
      {"0 + [1]", arithmetic_add_checked, I(0), L({I(1)}), L({I(0), I(1)})},
      {"[1] + [2, 3]", arithmetic_add_checked, L({I(1)}), L({I(2), I(3)}), L({I(1), I(2), I(3)})},
      {"[1] + null", arithmetic_add_checked, L({I(1)}), null, L({I(1), null})},
      {"a + [1]", arithmetic_add_checked, S("a"), L({I(1)}), L({S("a"), I(1)})},
      {"date + 1 month", arithmetic_add_checked, date("2020-01-31"), Value::duration(1, 0, 0), date("2020-03-01")},
      {"date + 86400 s", arithmetic_add_checked, date("2020-01-31"), Value::duration(0, 0, 86400), date("2020-01-31")},
      {"3 + date", arithmetic_add_checked, I(3), date("2020-12-30"), date("2021-01-02")},
      {"ts + 1 day 1 h", arithmetic_add_checked, ts("2020-01-01T12:00:00"), Value::duration(0, 1, 3600),
       ts("2020-01-02T13:00:00")},
      {"ts + 2", arithmetic_add_checked, ts("2020-01-01T12:00:00.5"), I(2), ts("2020-01-03T12:00:00.5")},
      {"ts - 13 h", arithmetic_sub_checked, ts("2020-01-01T12:00:00"), Value::duration(0, 0, 13 * 3600),
       ts("2019-12-31T23:00:00")},
      {"date - date", arithmetic_sub_checked, date("2020-03-01"), date("2020-02-01"), Value::duration(0, 29, 0)},
      {"date - 1", arithmetic_sub_checked, date("2020-03-01"), I(1), date("2020-02-29")},
      {"ts - ts", arithmetic_sub_checked, ts("2020-01-01T00:00:01.5"), ts("2020-01-01T00:00:00"),
       Value::duration(0, 0, 1)},
      {"ts - ts reversed", arithmetic_sub_checked, ts("2020-01-01T00:00:00"), ts("2020-01-01T00:00:01.5"),
       Value::duration(0, 0, -1)},
      {"dur - dur", arithmetic_sub_checked, Value::duration(1, 2, 3), Value::duration(1, 1, 1), Value::duration(0, 1, 2)},
      {"2 * dur", arithmetic_mul_checked, I(2), Value::duration(1, 2, 3), Value::duration(2, 4, 6)},
      {"true + 1", arithmetic_add_checked, Value::boolean(true), I(1), null},
      {"date - ts", arithmetic_sub_checked, date("2020-01-01"), ts("2020-01-01T00:00:00"), null},
      {"dur + 1", arithmetic_add_checked, Value::duration(1, 0, 0), I(1), null},
      {"1 - date", arithmetic_sub_checked, I(1), date("2020-01-01"), null},
      {"dur * 1.5", arithmetic_mul_checked, Value::duration(1, 0, 0), F(1.5), null},
      {"date + huge", arithmetic_add_checked, date("2020-01-01"), I(kMax), null},
      {"last date + 1", arithmetic_add_checked, Value::date_time(*Date::from_civil(Date::kMaxYear, 12, 31)), I(1), null},
      {"ts + huge s", arithmetic_add_checked, ts("2020-01-01T00:00:00"), Value::duration(0, 0, kMax), null},
      {"a - a", arithmetic_sub_checked, S("a"), S("a"), null},
      {"null + 1", arithmetic_add_checked, null, I(1), null},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = c.op(c.l, c.r);
    // The streamed part is evaluated when the assertion fails and not otherwise, which matters
    // because error() must not be called on a result that holds a value.
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, c.expected) << debug_string(*result);
  }
}

TEST(ValueArithmetic, ErrorsCarryTheirTexts) {
  // Dividing -2^63 by -1 would give 2^63, one above the maximum. The modulo of the same pair is
  // refused as well, though its remainder would be 0.
  const struct Case {
    Op op;
    // A duration reports its first overflow in the order month, day, second: in one row 2147483647
    // + 1 overflows both months and days, and the month text is expected. Months and days are held
    // to 32 bits, so 3 * 1000000000 is already too much, while seconds have the 64-bit range.
    Value l, r;
    const char* error;
  } cases[] = {
      {arithmetic_add_checked, I(kMax), I(1),
       "Integer overflow in addition: 9223372036854775807 + 1 is outside the 64-bit integer range"},
      {arithmetic_sub_checked, I(kMin), I(1),
       "Integer overflow in subtraction: -9223372036854775808 - 1 is outside the 64-bit integer range"},
      {arithmetic_mul_checked, I(kMax), I(2),
       "Integer overflow in multiplication: 9223372036854775807 * 2 is outside the 64-bit integer range"},
      {arithmetic_div_checked, I(kMin), I(-1),
       "Integer overflow in division: -9223372036854775808 / -1 is outside the 64-bit integer range"},
      {arithmetic_mod_checked, I(kMin), I(-1),
       "Integer overflow in modulo: -9223372036854775808 % -1 is outside the 64-bit integer range"},
      {arithmetic_div_checked, I(7), I(0), "Integer division by zero"},
      {arithmetic_mod_checked, I(7), I(0), "Integer modulo by zero"},
      {arithmetic_mul_checked, I(3), Value::duration(1000000000, 0, 0),
       "Duration month component overflow during multiplication"},
      {arithmetic_mul_checked, Value::duration(0, 1000000000, kMax), I(3),
       "Duration day component overflow during multiplication"},
      {arithmetic_mul_checked, Value::duration(0, 0, kMax), I(3),
       "Duration second component overflow during multiplication"},
      {arithmetic_add_checked, Value::duration(2147483647, 2147483647, 0), Value::duration(1, 1, 0),
       "Duration month component overflow during addition"},
      {arithmetic_add_checked, Value::duration(0, 2147483647, 0), Value::duration(0, 1, 0),
       "Duration day component overflow during addition"},
      {arithmetic_sub_checked, Value::duration(0, 0, kMin), Value::duration(0, 0, 1),
       "Duration second component overflow during subtraction"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const auto result = c.op(c.l, c.r);
    // ASSERT ends the test here, so error() is not read from a result that holds a value.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST(ValueArithmetic, ConcatenationUsesCompactTexts) {
  // Two numbers are joined as texts and not added: 1 and 2.0 give 12.0, not 3.0.
  EXPECT_EQ(string_concat(I(1), F(2.0)), S("12.0"));
  // Inside a list the float 1.0 prints with two decimals as 1.00, unlike the bare 2.0 above.
  EXPECT_EQ(string_concat(S("x"), L({F(1.0)})), S("x[1.00]"));
  // A null operand makes the whole result null instead of leaving the text as it was.
  EXPECT_TRUE(string_concat(S("x"), Value::null()).is_null());
}

}  // namespace
}  // namespace ombrel::datatypes
