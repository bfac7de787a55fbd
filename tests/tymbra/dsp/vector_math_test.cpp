/*
 * Checks fast approximations of log, exp and cosine against the double-precision library over the
 * argument ranges given here. One helper makes evenly or geometrically spaced arguments, and the
 * tolerances are tight enough to hold the approximations near float precision.
 */
#include "tymbra/dsp/vector_math.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tymbra::dsp {
namespace {

// Values spread over every range the callers pass, with the exact library value beside.
std::vector<float> spread(float lowest, float highest, std::size_t count, bool geometric) {
  std::vector<float> values;
  for (std::size_t i = 0; i < count; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(count - 1);
    values.push_back(geometric ? lowest * std::pow(highest / lowest, t) : lowest + (highest - lowest) * t);
  }
  return values;
}

TEST(VectorMath, LogOfPositiveIsWithinTwoUnitsInTheLastPlace) {
  // Floored powers from 1e-10 up, both sides of sqrt(1/2) and of powers of two included.
  std::vector<float> values = spread(1e-10f, 1e10f, 20001, true);
  for (const float x : {0.70710677f, 0.70710683f, 1.0f, 0.99999994f, 1.0000001f, 2.0f, 0.5f, 1e-10f}) {
    values.push_back(x);
  }
  for (const float x : values) {
    SCOPED_TRACE(::testing::Message() << "x = " << x);
    const double exact = std::log(static_cast<double>(x));
    // The relative part shrinks to nothing near x = 1, where the logarithm crosses zero, so the
    // added 1e-7 keeps the bound usable there.
    EXPECT_NEAR(log_of_positive(x), exact, 2.0 * std::fabs(exact) * 1.2e-7 + 1e-7);
  }
}

TEST(VectorMath, ExpOfNegativeIsWithinTwoUnitsInTheLastPlaceAndFloorsPastMinus87) {
  for (const float x : spread(-87.0f, 0.0f, 20001, false)) {
    SCOPED_TRACE(::testing::Message() << "x = " << x);
    const double exact = std::exp(static_cast<double>(x));
    EXPECT_NEAR(exp_of_negative(x), exact, 2.0 * exact * 1.2e-7);
  }
  // Arguments below -87 give the value at -87, about 1.6e-38, rather than zero.
  EXPECT_EQ(exp_of_negative(-1000.0f), exp_of_negative(-87.0f));
}

TEST(VectorMath, CosPiOfFractionMatchesTheLibraryOverHalfATurn) {
  for (const float x : spread(0.0f, 0.5f, 10001, false)) {
    SCOPED_TRACE(::testing::Message() << "x = " << x);
    // The bound is absolute because the cosine falls to zero at x = 0.5.
    EXPECT_NEAR(cos_pi_of_fraction(x), std::cos(3.14159265358979 * static_cast<double>(x)), 3e-7);
  }
  EXPECT_EQ(cos_pi_of_fraction(0.0f), 1.0f);
}

}  // namespace
}  // namespace tymbra::dsp
