#include "tymbra/analyze/detail/frame_spectrum.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "tymbra/core/fft/rfft.hpp"
#include "tymbra/dsp/lane_sum.hpp"

namespace tymbra::analyze::detail {
namespace {

// Values of both signs over many scales, so that a sum taken in another order rounds otherwise.
std::vector<float> uneven(std::size_t n, float phase) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float t = static_cast<float>(i) + phase;
    x[i] = std::sin(t * 0.61f) * std::pow(10.0f, static_cast<float>(i % 7) - 3.0f) + 0.3f * std::cos(t * 2.9f);
  }
  return x;
}

// The powers and magnitudes are those of the plain transform, and each sum is to the bit the lone
// lane sum of them: transforms whose bins end with a partial block of one and of five, a frame
// whose samples end with a partial block, and silence.
TEST(FrameSpectrum, MatchesTheTransformAndTheLoneLaneSums) {
  struct Case {
    std::size_t n_fft;
    float phase;
    bool silent;
  };
  for (const Case c :
       {Case{2048, 0.0f, false}, Case{512, 3.0f, false}, Case{70, 1.0f, false}, Case{2048, 0.0f, true}}) {
    SCOPED_TRACE(c.n_fft);
    const std::size_t n_bins = c.n_fft / 2 + 1;
    const std::vector<float> frame = c.silent ? std::vector<float>(c.n_fft, 0.0f) : uneven(c.n_fft, c.phase);
    std::vector<float> window(c.n_fft), freqs(n_bins);
    for (std::size_t i = 0; i < c.n_fft; ++i) window[i] = 0.5f - 0.5f * std::cos(6.2831853f * i / c.n_fft);
    for (std::size_t k = 0; k < n_bins; ++k) freqs[k] = 21.533203f * static_cast<float>(k);
    core::fft::AlignedVector<float> windowed(c.n_fft);
    core::fft::AlignedVector<core::fft::Complex> bins(n_bins);
    std::vector<float> power(n_bins), magnitude(n_bins);
    const FrameSums sums = frame_spectrum(frame, window, freqs, {windowed, bins, power.data(), magnitude.data()}).value();

    core::fft::AlignedVector<float> input(c.n_fft);
    for (std::size_t i = 0; i < c.n_fft; ++i) input[i] = frame[i] * window[i];
    core::fft::AlignedVector<core::fft::Complex> expected(n_bins);
    ASSERT_TRUE(core::fft::rfft(input, expected));
    for (std::size_t k = 0; k < n_bins; ++k) {
      const float re = expected[k].real(), im = expected[k].imag();
      ASSERT_EQ(power[k], re * re + im * im) << "bin " << k;
      ASSERT_EQ(magnitude[k], std::sqrt(power[k])) << "bin " << k;
    }
    EXPECT_EQ(sums.squares, dsp::lane_dot(frame.data(), frame.data(), c.n_fft));
    EXPECT_EQ(sums.magnitude_sum, dsp::lane_sum(magnitude.data(), n_bins));
    EXPECT_EQ(sums.weighted_sum, dsp::lane_dot(magnitude.data(), freqs.data(), n_bins));
    EXPECT_EQ(sums.power_sum, dsp::lane_sum(power.data(), n_bins));
  }
}

// The largest absolute value wherever it lies: in any of the four chains, in a lane past them or
// negative; lengths with and without values past the whole chains.
TEST(FrameSpectrum, LargestMagnitudeIsTheLargestAbsoluteValue) {
  struct Case {
    std::size_t n, at;
    float value;
  };
  for (const Case c : {Case{2048, 0, 3.0f}, Case{2048, 2047, -3.0f}, Case{2048, 77, -2.5f}, Case{45, 40, 4.0f},
                       Case{45, 9, -4.0f}, Case{7, 6, -1.5f}}) {
    SCOPED_TRACE(testing::Message() << c.n << " at " << c.at);
    std::vector<float> x = uneven(c.n, 0.5f);
    for (float& v : x) v = std::fmod(v, 1.0f);
    x[c.at] = c.value;
    EXPECT_EQ(largest_magnitude(x), std::fabs(c.value));
  }
  EXPECT_EQ(largest_magnitude(std::vector<float>(64, -0.0f)), 0.0f);
}

// The spread sum in lanes as dsp::lane_sum takes it, with and without a partial last block.
TEST(FrameSpectrum, BandwidthSumsTheSpreadAsTheLoneLaneSum) {
  for (const std::size_t n : {1025u, 1024u, 13u}) {
    SCOPED_TRACE(n);
    std::vector<float> magnitude = uneven(n, 2.0f), freqs(n), spread(n);
    for (float& m : magnitude) m = std::fabs(m);
    for (std::size_t k = 0; k < n; ++k) freqs[k] = 10.766602f * static_cast<float>(k);
    const float total = dsp::lane_sum(magnitude.data(), n);
    const float centroid = dsp::lane_dot(magnitude.data(), freqs.data(), n) / total;
    for (std::size_t k = 0; k < n; ++k) {
      const float d = freqs[k] - centroid;
      spread[k] = magnitude[k] * d * d;
    }
    EXPECT_EQ(bandwidth_about(magnitude, freqs, centroid, total), std::sqrt(dsp::lane_sum(spread.data(), n) / total));
  }
}

}  // namespace
}  // namespace tymbra::analyze::detail
