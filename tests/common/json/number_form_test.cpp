/*
 * Checks which of the JsonNumber alternatives, unsigned, signed or double, number_form picks for a
 * number's text. Each Number is built straight from text, without Value::parse.
 */
#include "common/json/number_form.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace common::json {
namespace {

TEST(NumberForm, Table) {
  struct Case {
    const char* text;
    JsonNumber form;
  };
  const Case cases[] = {
      {"0", std::uint64_t{0}},
      {"18446744073709551615", std::uint64_t{18446744073709551615u}},
      {"18446744073709551616", 18446744073709551616.0},
      {"-1", std::int64_t{-1}},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"-9223372036854775809", -9223372036854775809.0},
      {"1.0", 1.0},
      {"1e19", 1e19},
      {"-2E-3", -2e-3},
      {"1e-400", 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Variants are equal only if they hold the same alternative, so this checks the kind as well
    // as the value: "1e19" would fit 64 unsigned bits, yet its exponent makes it a double.
    EXPECT_EQ(number_form(Value::Number{c.text}), c.form);
  }
}

// An int64 zero would lose the sign.
TEST(NumberForm, NegativeZeroIsTheFloat) {
  const JsonNumber form = number_form(Value::Number{"-0"});
  ASSERT_TRUE(std::holds_alternative<double>(form));
  EXPECT_TRUE(std::signbit(std::get<double>(form)));
}

TEST(NumberForm, TextBeyondTheFiniteRangeIsAnInfinity) {
  EXPECT_EQ(number_form(Value::Number{"-1e400"}), JsonNumber{-std::numeric_limits<double>::infinity()});
}

}  // namespace
}  // namespace common::json
