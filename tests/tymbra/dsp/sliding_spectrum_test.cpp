#include "tymbra/dsp/sliding_spectrum.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "tymbra/core/fft/rfft.hpp"
#include "tymbra/dsp/windows/windows.hpp"
#include "tymbra/fixtures/audio_fixtures.hpp"

namespace tymbra::dsp {
namespace {

// The magnitudes of bins [0, bins) of the Hann-windowed window at `start`, by a transform of it.
std::vector<float> transformed(const std::vector<float>& x, std::size_t start, std::size_t length, std::size_t bins) {
  static constexpr float kHann[] = {0.5f, 0.5f};
  const auto window = windows::general_cosine(length, kHann);
  std::vector<float> frame(length);
  for (std::size_t i = 0; i < length; ++i) frame[i] = x[start + i] * window[i];
  std::vector<core::fft::Complex> spectrum(length / 2 + 1);
  EXPECT_TRUE(core::fft::rfft(frame, spectrum));
  std::vector<float> out(bins);
  for (std::size_t k = 0; k < bins; ++k) out[k] = std::abs(spectrum[k]);
  return out;
}

// Every window's bins equal the transform's, across the sums taken afresh every 1024 windows and
// for windows of odd and even length, up to the highest bin.
TEST(SlidingHannSpectrum, EqualsTheTransformOfEachWindow) {
  const auto x = fixtures::white_noise(1.0, 3000, 3, 0.8f);  // 3000 values
  struct Case {
    std::size_t length, bins;
  };
  for (const Case c : {Case{4, 3}, Case{5, 3}, Case{384, 40}, Case{768, 385}, Case{767, 12}}) {
    SCOPED_TRACE(::testing::Message() << c.length << " values, " << c.bins << " bins");
    SlidingHannSpectrum sliding(x, c.length, c.bins);
    std::vector<float> got(c.bins);
    for (std::size_t start = 0; start + c.length <= x.size(); ++start) {
      if (start > 0) sliding.advance();
      if (start % 97 != 0 && start + c.length != x.size() && start % 1024 > 2) continue;
      sliding.magnitudes(got);
      const auto want = transformed(x, start, c.length, c.bins);
      const float scale = *std::max_element(want.begin(), want.end());
      for (std::size_t k = 0; k < c.bins; ++k) {
        ASSERT_NEAR(got[k], want[k], 2e-5f * scale) << "window " << start << ", bin " << k;
      }
    }
  }
}

// A value that is not finite spoils the windows that hold it, as it spoils their transforms, and
// none after it.
TEST(SlidingHannSpectrum, ForgetsAValueThatIsNotFiniteOnceItHasPassed) {
  auto x = fixtures::white_noise(1.0, 1000, 4, 0.8f);
  x[300] = std::numeric_limits<float>::quiet_NaN();
  x[500] = std::numeric_limits<float>::infinity();
  constexpr std::size_t kLength = 64, kBins = 9;
  SlidingHannSpectrum sliding(x, kLength, kBins);
  std::vector<float> got(kBins);
  for (std::size_t start = 0; start + kLength <= x.size(); ++start) {
    if (start > 0) sliding.advance();
    sliding.magnitudes(got);
    const bool spoilt = (start <= 300 && 300 < start + kLength) || (start <= 500 && 500 < start + kLength);
    const auto want = transformed(x, start, kLength, kBins);
    for (std::size_t k = 0; k < kBins; ++k) {
      if (spoilt) {
        ASSERT_FALSE(std::isfinite(got[k])) << "window " << start << ", bin " << k;
      } else {
        ASSERT_NEAR(got[k], want[k], 2e-5f * *std::max_element(want.begin(), want.end())) << "window " << start;
      }
    }
  }
}

}  // namespace
}  // namespace tymbra::dsp
