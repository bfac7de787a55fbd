/*
 * Pins down the text float_text gives for floats and doubles, and checks that decode reads it back
 * unchanged. Two tables fix the written form, one for each precision. A helper then sends random
 * and boundary bit patterns through float_text and decode and compares the bits. The last test
 * starts from hand-written text instead, to check how decode rounds.
 */
#include "common/json/float_text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "common/json/decode.hpp"

namespace common::json {
namespace {

TEST(FloatText, SinglePrecisionForms) {
  struct Case { float value; const char* text; };
  // Digits are written out up to 1e12 and down to 1e-6; 1e13 and 1.5e-7 take an exponent.
  const Case cases[] = {
      {120.0f, "120.0"}, {0.5f, "0.5"}, {-3.0f, "-3.0"}, {0.0f, "0.0"}, {-0.0f, "-0.0"},
      {1.0f, "1.0"}, {1200.0f, "1200.0"}, {1e13f, "1e+13"}, {1e12f, "1000000000000.0"},
      {1e-6f, "0.000001"}, {1.5e-7f, "1.5e-7"}, {0.000123f, "0.000123"}, {123.456f, "123.456"},
      {0.1f, "0.1"}, {1.5e13f, "1.5e+13"}, {-2.5e-7f, "-2.5e-7"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::min(), "1.1754944e-38"},
      {16777216.0f, "16777216.0"}, {0.3f, "0.3"}, {1.0f / 3.0f, "0.33333334"},
      {std::nanf(""), "null"}, {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(float_text(c.value), c.text);
  }
}

TEST(FloatText, DoublePrecisionForms) {
  struct Case { double value; const char* text; };
  // 0.1f widened to double keeps its single-precision error, so it needs 17 digits where the
  // double 0.1 needs one.
  const Case cases[] = {
      {60.0, "60.0"}, {0.45, "0.45"}, {0.1, "0.1"}, {0.0, "0.0"}, {-0.0, "-0.0"},
      {static_cast<double>(0.1f), "0.10000000149011612"}, {1e-7, "1e-7"}, {1.5e300, "1.5e+300"},
      {1e12, "1000000000000.0"}, {9007199254740992.0, "9.007199254740992e+15"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(float_text(c.value), c.text);
  }
}

template <class F, class Bits>
void expect_round_trips(Bits bits) {
  const F x = std::bit_cast<F>(bits);
  // NaN and the infinities are written as null, so they have no digits to compare.
  if (!std::isfinite(x)) return;
  const std::string text = float_text(x);
  auto back = decode<F>(text);
  ASSERT_TRUE(back.has_value()) << text;
  ASSERT_EQ(std::bit_cast<Bits>(*back), bits) << text;
}

TEST(FloatText, ShortestTextReadsBackBitForBit) {
  std::mt19937_64 random(42);
  for (int i = 0; i < 50000; ++i) {
    expect_round_trips<float>(static_cast<std::uint32_t>(random()));
    expect_round_trips<double>(static_cast<std::uint64_t>(random()));
  }
  // In order: smallest and largest subnormal, smallest normal, largest finite, negative zero and
  // 0.1f.
  for (std::uint32_t bits : {0x00000001u, 0x007FFFFFu, 0x00800000u, 0x7F7FFFFFu, 0x80000000u, 0x3DCCCCCDu}) {
    expect_round_trips<float>(bits);
  }
}

TEST(FloatText, ReadingRoundsOnceToSinglePrecision) {
  // Halfway between two floats in single precision but not exactly representable in double:
  // rounding through a double first would give the wrong neighbour.
  auto x = decode<float>("1.00000005960464477539062500001");
  ASSERT_TRUE(x.has_value());
  // The text lies just above 1 + 2^-24. As a double it becomes exactly that tie, which would then
  // round to even, 1.0.
  EXPECT_EQ(*x, std::nextafter(1.0f, 2.0f));
  auto tiny = decode<float>("1e-50");
  ASSERT_TRUE(tiny.has_value());
  EXPECT_EQ(*tiny, 0.0f);
  // Underflow is a success and keeps the sign.
  auto negative_tiny = decode<float>("-1e-50");
  ASSERT_TRUE(negative_tiny.has_value());
  EXPECT_TRUE(std::signbit(*negative_tiny));
  // Slightly above the largest float, but nearer to it than to overflow.
  auto largest = decode<float>("3.4028235e38");
  ASSERT_TRUE(largest.has_value());
  EXPECT_EQ(*largest, std::numeric_limits<float>::max());
}

}  // namespace
}  // namespace common::json
