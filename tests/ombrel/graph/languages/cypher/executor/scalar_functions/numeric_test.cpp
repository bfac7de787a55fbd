/*
 * Tests rounding first as a plain function on doubles and then, with the other numeric functions,
 * through evaluated query texts. The direct part reaches extreme digit counts, infinities and
 * signed zeros. The second part adds argument handling: coercion, Null for unsuitable input, error
 * texts and which arguments get evaluated. Expected floats are rendered by the same debug printer
 * as the results, so those comparisons are between strings.
 */
#include "ombrel/graph/languages/cypher/executor/scalar_functions/numeric.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "../expression/expression_fixture.hpp"
#include "../expression/form_graph_fixture.hpp"

namespace ombrel::graph::languages::cypher::executor::scalar_functions::numeric {
namespace {

TEST(ScalarSupport, RoundDecimalTable) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    std::int32_t digits;
    double x;
    double expected;
  };
  // With 2 digits, 3.14159 scales to 314.159, rounds to 314 and gives 3.14; with -2, 150 becomes
  // 1.5, then 2, then 200. Halves go away from zero. 0.49999999999999994 rules out adding 0.5 and
  // taking the floor, since that sum rounds up to 1.0. When the power of ten or the scaled value
  // exceeds the double range, as with 400 digits or 1.5e300 at 20, x comes back unchanged; far
  // negative digits give zero.
  const Case cases[] = {
      {0, 2.5, 3.0},         {0, -2.5, -3.0},        {0, 0.49999999999999994, 0.0},
      {2, 3.14159, 3.14},    {2, -3.14159, -3.14},   {1, 0.25, 0.3},
      {-2, 150.0, 200.0},    {-2, -150.0, -200.0},   {-1, 4.0, 0.0},
      {400, 1.23456, 1.23456}, {324, 1.5, 1.5},      {300, 0.1, 0.1},
      {-309, 5.0, 0.0},      {-400, 5.0, 0.0},       {-308, 5.0, 0.0},
      {308, 1e300, 1e300},   {20, 1.5e300, 1.5e300}, {0, kInf, kInf},
      {3, -kInf, -kInf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "round(" << c.x << ", " << c.digits << ")");
    EXPECT_DOUBLE_EQ(round_decimal(c.digits, c.x), c.expected);
  }
  // EXPECT_DOUBLE_EQ treats 0.0 and -0.0 as equal, so the sign of a zero result needs its own
  // check. NaN equals nothing, itself included, and cannot go in the table either.
  EXPECT_TRUE(std::signbit(round_decimal(-400, -5.0)));
  EXPECT_FALSE(std::signbit(round_decimal(-400, 5.0)));
  EXPECT_TRUE(std::isnan(round_decimal(2, std::nan(""))));
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::numeric

namespace ombrel::graph::languages::cypher::executor {
namespace {

using namespace testing;

std::string numeric_float_text(double x) { return datatypes::debug_string(Value::float64(x)); }

class NumericFunctions : public FormGraphTest {};

TEST_F(NumericFunctions, Table) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Held as text because NaN compares unequal to itself, whereas its rendered form can be matched
  // like any other result.
  const std::string nan = numeric_float_text(std::numeric_limits<double>::quiet_NaN());
  struct Case {
    const char* text;
    std::string expected;
  };
  // The order of evaluation shows in pairs: round('a', 1 / 0) is Null because the first argument
  // already decides, but pow(null, 1 / 0) fails because both are evaluated first. A fractional
  // precision is truncated, so 2.9 acts as 2 and gives 1.23. The text 9223372036854775808 is one
  // above the largest 64-bit integer, hence Null. The abs overflow case writes the smallest
  // integer as a subtraction, since its magnitude does not fit a positive literal. Arity errors
  // for ln and ceiling quote the name called, while power reports pow.
  const Case cases[] = {
      // conversions
      {"toInteger('42')", "Int64(42)"},
      {"toInteger('+7')", "Int64(7)"},
      {"toInteger(' 42')", "Null"},
      {"toInteger('4.2')", "Null"},
      {"toInteger('-')", "Null"},
      {"toInteger('')", "Null"},
      {"toInteger('9223372036854775808')", "Null"},
      {"toInteger(4.9)", "Int64(4)"},
      {"toInteger(-4.9)", "Int64(-4)"},
      {"toInteger(true)", "Int64(1)"},
      {"toInteger(1.0e19)", "Null"},
      {"toInt(null, $missing)", "Null"},
      {"toFloat('1e3')", numeric_float_text(1000.0)},
      {"toFloat('.5')", numeric_float_text(0.5)},
      {"toFloat('abc')", "Null"},
      {"toFloat(true)", "Null"},
      {"toFloat(3)", numeric_float_text(3.0)},
      // abs, ceil, floor, sign
      {"abs(-5)", "Int64(5)"},
      {"abs(-2.5)", numeric_float_text(2.5)},
      {"abs(-0.0)", numeric_float_text(0.0)},
      {"abs(null)", "Null"},
      {"abs('x')", "Null"},
      {"abs(-9223372036854775807 - 1)", "error: Integer overflow in abs()"},
      {"ceil(2.1)", numeric_float_text(3.0)},
      {"ceiling(-2.1)", numeric_float_text(-2.0)},
      {"floor(-2.1)", numeric_float_text(-3.0)},
      {"ceil(3)", numeric_float_text(3.0)},
      {"floor('3')", "Null"},
      {"sign(-3)", "Int64(-1)"},
      {"sign(2.5)", "Int64(1)"},
      {"sign(0.0)", "Int64(0)"},
      {"sign(toFloat('nan'))", "Int64(0)"},
      {"sign('x')", "Null"},
      // round: halves away from zero, clamped precision
      {"round(2.5)", numeric_float_text(3.0)},
      {"round(-2.5)", numeric_float_text(-3.0)},
      {"round(7)", numeric_float_text(7.0)},
      {"round(3.14159, 2)", numeric_float_text(3.14)},
      {"round(1234.5, -2)", numeric_float_text(1200.0)},
      {"round(1.23456, 2.9)", numeric_float_text(1.23)},
      {"round(1.5, 'x')", numeric_float_text(2.0)},
      {"round(1.5, null)", numeric_float_text(2.0)},
      {"round(1.25, 1, $missing)", numeric_float_text(1.3)},
      {"round('a', 2)", "Null"},
      {"round('a', 1 / 0)", "Null"},
      {"round(1.5, 1 / 0)", "error: Integer division by zero"},
      {"round(1.5, 400)", numeric_float_text(1.5)},
      {"round(123.0, -400)", numeric_float_text(0.0)},
      {"round()", "error: round() requires at least one argument"},
      // roots, logarithms, powers
      {"sqrt(-1)", "Null"},
      {"sqrt(16)", numeric_float_text(4.0)},
      {"log(0)", "Null"},
      {"log(-1)", "Null"},
      {"ln(0)", "Null"},
      {"log10(100)", numeric_float_text(2.0)},
      {"exp(0)", numeric_float_text(1.0)},
      {"exp(1000)", numeric_float_text(kInf)},
      {"pow(2, 10)", numeric_float_text(1024.0)},
      {"power(toFloat('nan'), 0)", numeric_float_text(1.0)},
      {"pow(-8, 0.5)", nan},
      {"pow(2, null)", "Null"},
      {"pow(null, 1 / 0)", "error: Integer division by zero"},
      {"pow(2)", "error: pow() requires 2 arguments: base, exponent"},
      {"power(2)", "error: pow() requires 2 arguments: base, exponent"},
      {"exp()", "error: exp() requires at least one argument"},
      {"ln()", "error: ln() requires at least one argument"},
      {"ceiling()", "error: ceiling() requires at least one argument"},
      // constants and angles
      {"pi()", numeric_float_text(std::numbers::pi)},
      {"pi(1, $missing)", numeric_float_text(std::numbers::pi)},
      {"degrees(pi())", numeric_float_text(180.0)},
      {"radians(180)", numeric_float_text(std::numbers::pi)},
      {"haversin(0)", numeric_float_text(0.0)},
      {"asin(2)", nan},
      {"acos(1)", numeric_float_text(0.0)},
      {"cot(0)", numeric_float_text(kInf)},
      {"sin('x')", "Null"},
      {"atan2(0, -1)", numeric_float_text(std::numbers::pi)},
      {"atan2(1, 'x')", "Null"},
      {"atan2(1)", "error: atan2() requires 2 arguments: atan2(y, x)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // An exact string match, without the tolerance of the direct test above: a result that differs
    // in any printed digit fails.
    EXPECT_EQ(evaluated(executor_, c.text, row_), c.expected);
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
