/*
 * Tests resample for equal rates, an exact halving and the FFT conversion used for other ratios.
 * Halving is pinned to hand-written tap sums, and halfband_samples is then held to
 * halfband_sample, output by output. The FFT path is judged by what it does to tones, and the
 * remaining cases fix output lengths and the error for a zero rate.
 */
#include "tymbra/core/audio/resample.hpp"

#include <cmath>
#include <numeric>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "tymbra/fixtures/audio_fixtures.hpp"

namespace tymbra::core::audio {
namespace {

namespace fx = tymbra::fixtures;

float rms(std::span<const float> x) {
  double sum = 0;
  for (const float v : x) sum += double{v} * v;
  return static_cast<float>(std::sqrt(sum / static_cast<double>(x.size())));
}

TEST(Resample, HalvingFollowsTheHalfBandFormula) {
  const std::vector<float> x = {0.7f, -0.3f, 0.2f, 0.9f, -0.5f};
  const auto out = resample(x, 44100, 22050);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 2u);
  // Output i is centred on x[2i], and neighbours outside the signal count as 0. Output 0 thus
  // keeps only x[1] and x[3]; for output 1 the taps at distance 3 would read x[-1] and x[5], so
  // they drop out. The comparison is exact, so the order of the float operations matters.
  EXPECT_EQ((*out)[0], 0.50080824f * x[0] + 0.3156196f * (0.0f + x[1]) + -0.09693834f * (0.0f + x[3]));
  EXPECT_EQ((*out)[1], 0.50080824f * x[2] + 0.3156196f * (x[1] + x[3]));
}

TEST(Resample, HalvingKeepsAConstantInsideTheSignal) {
  const std::vector<float> ones(200, 1.0f);
  const auto out = resample(ones, 22050, 11025);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 100u);
  // The taps reach 15 samples to each side: output 8 reads within x[1] to x[31] and output 91
  // within x[167] to x[197], so no checked output touches an end.
  for (std::size_t i = 8; i + 8 < out->size(); ++i) EXPECT_FLOAT_EQ((*out)[i], 1.0f) << i;
  const float right_taps = 0.3156196f - 0.09693834f + 0.049098965f - 0.026785038f + 0.014093889f - 0.006730092f +
                           0.0029373325f - 0.0017003973f;
  EXPECT_FLOAT_EQ((*out)[0], 0.50080824f + right_taps);
}

// The stretch form skips the bounds tests inside the signal and takes it in chunks: its edges and
// the chunks' must match sample by sample.
TEST(Resample, HalfBandStretchesEqualTheirSamples) {
  for (const std::size_t length : {2, 15, 16, 17, 30, 31, 32, 33, 34, 35, 200, 201, 1201}) {
    std::vector<float> x(length);
    for (std::size_t i = 0; i < length; ++i) {
      x[i] = std::sin(0.37f * static_cast<float>(i)) + 0.01f * static_cast<float>(i);
    }
    const std::size_t half = length / 2;
    // Besides the full range, two start or stop partway; at length 2 the last one is 0..0, an
    // empty request.
    for (const auto& [begin, end] : {std::pair<std::size_t, std::size_t>{0, half}, {half / 3, half}, {0, half / 2}}) {
      SCOPED_TRACE(fmt::format("{} samples, outputs {}..{}", length, begin, end));
      std::vector<float> out(end - begin, -1.0f);
      halfband_samples(x, begin, end, out.data());
      for (std::size_t i = begin; i < end; ++i) EXPECT_EQ(out[i - begin], halfband_sample(x, i)) << i;
    }
  }
}

TEST(Resample, ChoosesThePathAndLengthFromTheRates) {
  struct Case {
    std::uint32_t from, to;
    std::size_t in, out;
  };
  // Halving rounds the length down (1001 gives 500), while the FFT path rounds up: 48001 * 22050 /
  // 48000 is about 22050.46 and gives 22051. Equal rates pass the input through, even 0 and 0.
  const Case cases[] = {{22050, 22050, 1000, 1000}, {44100, 22050, 1001, 500}, {48000, 22050, 48000, 22050},
                        {48000, 22050, 48001, 22051}, {32000, 22050, 32000, 22050}, {22050, 48000, 100, 218},
                        {48000, 22050, 0, 0}, {0, 0, 3, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to << " on " << c.in);
    const auto out = resample(std::vector<float>(c.in, 0.25f), c.from, c.to);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->size(), c.out);
  }
  const std::vector<float> x = {1, 2, 3};
  EXPECT_EQ(*resample(x, 8000, 8000), x);
}

TEST(Resample, RefusesAZeroRate) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 22050}, {22050, 0}};
  for (const auto& [from, to] : cases) {
    const auto out = resample(std::vector<float>(10, 0.0f), from, to);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(),
              fmt::format("FFT error: resampler init: Input and output sample rates must both be > 0. "
                          "Provided input: {}, provided output: {}",
                          from, to));
  }
}

TEST(Resample, FftPathPassesLowTonesInPlaceAndStopsHighOnes) {
  const auto low = fx::sine(1000, 1.0, 48000, 0.5f);
  const auto out = resample(low, 48000, 22050);
  ASSERT_TRUE(out);
  const auto ideal = fx::sine(1000, 1.0, 22050, 0.5f);
  // Away from the ends the output matches the tone sampled at the new rate: no delay, unit gain.
  float worst = 0.0f;
  for (std::size_t i = 2000; i < 20000; ++i) worst = std::max(worst, std::fabs((*out)[i] - ideal[i]));
  EXPECT_LT(worst, 0.01f);
  const auto high = fx::sine(15000, 1.0, 48000, 0.5f);  // above the new Nyquist frequency, 11025 Hz
  const auto stopped = resample(high, 48000, 22050);
  ASSERT_TRUE(stopped);
  // Without filtering, 15000 Hz would fold to 22050 - 15000 = 7050 Hz. Since rms is a mean, the
  // two spans may differ in length.
  EXPECT_LT(rms(std::span(*stopped).subspan(2000, 18000)), 0.01f * rms(high));
}

}  // namespace
}  // namespace tymbra::core::audio
