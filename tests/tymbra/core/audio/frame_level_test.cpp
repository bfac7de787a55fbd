#include "tymbra/core/audio/detail/frame_level.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tymbra::core::audio::detail {
namespace {

// One odd sample among quiet ones, at every place of frames of several lengths, so that it falls
// in the vector lanes and in the tail after them alike.
TEST(FrameLevel, OneSampleDecidesWhereverItStands) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float sample;
    bool too_loud, finite;
  };
  const Case cases[] = {
      {"the limit itself", kMaxFramePeak, false, true},
      {"minus the limit", -kMaxFramePeak, false, true},
      {"just past the limit", std::nextafter(kMaxFramePeak, inf), true, true},
      {"past minus the limit", -7.5f, true, true},
      {"the largest float", std::numeric_limits<float>::max(), true, true},
      {"an infinity", inf, true, false},
      {"a negative infinity", -inf, true, false},
      {"a NaN", nan, false, false},
      {"a negative NaN", -nan, false, false},
  };
  for (const Case& c : cases) {
    for (const std::size_t length : {1u, 7u, 8u, 9u, 16u, 27u}) {
      for (std::size_t at = 0; at < length; ++at) {
        SCOPED_TRACE(::testing::Message() << c.name << ", " << length << " samples, at " << at);
        std::vector<float> samples(length, -0.25f);
        samples[at] = c.sample;
        const FrameLevel level = frame_level(samples);
        EXPECT_EQ(level.too_loud, c.too_loud);
        EXPECT_EQ(level.finite, c.finite);
      }
    }
  }
}

// A NaN hides neither a loud sample nor an infinity after it, in its own lane or another one.
TEST(FrameLevel, ANaNHidesNoLoudSample) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const float loud : {5.0f, -std::numeric_limits<float>::infinity()}) {
    for (const std::size_t length : {2u, 12u, 17u}) {
      for (std::size_t at = 1; at < length; ++at) {
        SCOPED_TRACE(::testing::Message() << loud << ", " << length << " samples, at " << at);
        std::vector<float> samples(length, 0.5f);
        samples[0] = nan;
        samples[at] = loud;
        const FrameLevel level = frame_level(samples);
        EXPECT_TRUE(level.too_loud);
        EXPECT_FALSE(level.finite);
      }
    }
  }
}

TEST(FrameLevel, NoSamplesAreQuietAndFinite) {
  const FrameLevel level = frame_level({});
  EXPECT_FALSE(level.too_loud);
  EXPECT_TRUE(level.finite);
}

}  // namespace
}  // namespace tymbra::core::audio::detail
