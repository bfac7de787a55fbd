#include "tymbra/dsp/decibels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tymbra/core/spectrum/power_to_db.hpp"

namespace tymbra::dsp {
namespace {

// Powers over the whole float range and the floor, NaN and zero among them, in a matrix whose
// size leaves a partial block of lanes: each within a few units in the last place of the
// library's decibels, and the floor where the library puts it.
TEST(DecibelsOfPower, EqualThoseOfTheLibrarysLogarithm) {
  types::Matrix power(3, 37);
  for (std::size_t i = 0; i < power.data.size(); ++i) {
    power.data[i] = std::pow(10.0f, -14.0f + 0.5f * static_cast<float>(i % 53)) * (1.0f + 0.01f * static_cast<float>(i));
  }
  power.data[5] = std::numeric_limits<float>::quiet_NaN();
  power.data[6] = 0.0f;
  power.data[7] = -3.0f;
  const auto want = core::spectrum::power_to_db(power);
  const auto got = decibels_of_power(power);
  for (std::size_t i = 0; i < want.data.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(got.data[i], want.data[i], 4e-7f * std::max(1.0f, std::fabs(want.data[i])));
  }
}

TEST(DecibelsOfPower, KeepAnInfinitePowerInfinite) {
  types::Matrix power(1, 9, 1.0f);
  power.data[3] = std::numeric_limits<float>::infinity();
  const auto got = decibels_of_power(power);
  EXPECT_EQ(got.data, core::spectrum::power_to_db(power).data);
}

}  // namespace
}  // namespace tymbra::dsp
