#include "tymbra/core/spectrum/frames.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "tymbra/fixtures/audio_fixtures.hpp"

namespace tymbra::core::spectrum {
namespace {

// Every frame read in place equals that frame of the padded copy, at the edges and inside,
// for signals shorter than a frame, about one frame long and many frames long.
TEST(PaddedFrame, MatchesTheFramesOfThePaddedSignal) {
  for (const std::size_t n : {std::size_t{0}, std::size_t{700}, kFrameLength, std::size_t{9000}}) {
    SCOPED_TRACE(n);
    const auto signal = fixtures::white_noise(static_cast<double>(n) / 1000.0, 1000, 9);
    const auto padded = pad_signal(signal);
    std::array<float, kFrameLength> edge;
    for (std::size_t t = 0; t < frame_count(signal.size()); ++t) {
      const auto frame = padded_frame(signal, t, edge);
      ASSERT_EQ(frame.size(), kFrameLength);
      EXPECT_TRUE(std::equal(frame.begin(), frame.end(), padded.begin() + static_cast<std::ptrdiff_t>(t * kHopLength)));
    }
  }
}

}  // namespace
}  // namespace tymbra::core::spectrum
