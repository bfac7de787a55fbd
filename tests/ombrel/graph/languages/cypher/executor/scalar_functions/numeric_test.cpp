#include "ombrel/graph/languages/cypher/executor/scalar_functions/numeric.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ombrel::graph::languages::cypher::executor::scalar_functions::numeric {
namespace {

TEST(ScalarSupport, RoundDecimalTable) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    std::int32_t digits;
    double x;
    double expected;
  };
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
  EXPECT_TRUE(std::signbit(round_decimal(-400, -5.0)));
  EXPECT_FALSE(std::signbit(round_decimal(-400, 5.0)));
  EXPECT_TRUE(std::isnan(round_decimal(2, std::nan(""))));
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::numeric
