#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "tymbra/fixtures/audio_fixtures.hpp"
#include "tymbra/loudness_ext/loudness_metrics.hpp"
#include "tymbra/perceptual/loudness.hpp"

namespace tymbra::loudness_ext {
namespace {

using perceptual::loudness_lufs;

TEST(Loudness, EmptyAndSilentSignalsAreAtTheSilenceLevel) {
  const std::vector<float> empty;
  EXPECT_EQ(loudness_lufs(empty, 22050), -70.0f);
  EXPECT_EQ(true_peak_db(empty), -70.0f);
  const auto metrics = loudness_metrics(empty, 22050);
  EXPECT_TRUE(metrics.curve.empty());
  EXPECT_EQ(metrics.momentary_max_db, -70.0f);
  EXPECT_EQ(metrics.range_lu, 0.0f);

  const std::vector<float> silence(22050 * 5, 0.0f);
  EXPECT_EQ(loudness_lufs(silence, 22050), -70.0f);
  EXPECT_EQ(true_peak_db(silence), -70.0f);
  const auto quiet = loudness_metrics(silence, 22050);
  EXPECT_EQ(quiet.curve, std::vector<float>(3, -70.0f));
  EXPECT_EQ(quiet.momentary_max_db, -70.0f);
  EXPECT_EQ(quiet.range_lu, 0.0f);
}

TEST(Loudness, FullScaleThousandHertzSineReadsMinusThreeLufs) {
  const auto sine = fixtures::sine(1000.0, 2.0, 48000, 1.0f);
  EXPECT_NEAR(loudness_lufs(sine, 48000), -3.01f, 0.05f);
  // Halving the amplitude lowers the loudness by 6 dB at any rate.
  const auto half = fixtures::sine(1000.0, 2.0, 44100, 0.5f);
  EXPECT_NEAR(loudness_lufs(half, 44100), -3.01f - 6.02f, 0.06f);
}

TEST(Loudness, CurveLengthFollowsWholeThreeSecondWindows) {
  const std::uint32_t fs = 1000;
  struct Case {
    std::size_t samples;
    std::size_t values;
  };
  const Case cases[] = {{2999, 0}, {3000, 1}, {3999, 1}, {4000, 2}, {10500, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    const auto noise = fixtures::white_noise(static_cast<double>(c.samples) / fs, fs, 7);
    ASSERT_EQ(noise.size(), c.samples);
    const auto metrics = loudness_metrics(noise, fs);
    EXPECT_EQ(metrics.curve.size(), c.values);
    if (c.values < 2) {
      EXPECT_EQ(metrics.range_lu, 0.0f);
    }
  }
}

TEST(Loudness, MomentaryMaximumOfShortSignalIsItsWholeLoudness) {
  const auto tone = fixtures::sine(440.0, 0.3, 22050, 0.5f);
  EXPECT_NEAR(loudness_metrics(tone, 22050).momentary_max_db, loudness_lufs(tone, 22050), 0.01f);
}

TEST(Loudness, MomentaryMaximumFindsTheLoudBurst) {
  auto signal = fixtures::silence(3.0, 22050);
  const auto burst = fixtures::sine(1000.0, 0.5, 22050, 1.0f);
  std::copy(burst.begin(), burst.end(), signal.begin() + 22050);
  const auto metrics = loudness_metrics(signal, 22050);
  EXPECT_NEAR(metrics.momentary_max_db, loudness_lufs(burst, 22050), 0.2f);
}

TEST(Loudness, RangeGatesAndInterpolatesPercentiles) {
  const std::vector<float> two = {-20.0f, -14.0f};
  EXPECT_NEAR(loudness_range_lu(two), 5.1f, 1e-4f);
  // Values at the silence level fail the absolute gate; far quieter ones the relative gate.
  const std::vector<float> gated = {-70.0f, -20.0f, -70.0f, -60.0f, -14.0f};
  EXPECT_NEAR(loudness_range_lu(gated), 5.1f, 1e-4f);
  const std::vector<float> one = {-20.0f, -70.0f, -80.0f};
  EXPECT_EQ(loudness_range_lu(one), 0.0f);
  const std::vector<float> loud_and_faint = {-10.0f, -50.0f};
  EXPECT_EQ(loudness_range_lu(loud_and_faint), 0.0f);
}

TEST(TruePeak, SingleSampleAndInterSamplePeaks) {
  const std::vector<float> one = {0.5f};
  EXPECT_NEAR(true_peak_db(one), 20.0f * std::log10(0.5f), 1e-4f);
  const std::vector<float> negative = {-0.25f};
  EXPECT_NEAR(true_peak_db(negative), 20.0f * std::log10(0.25f), 1e-4f);
  // A full-scale sine near a quarter of the rate, sampled 45 degrees off its crests.
  std::vector<float> sine(4000);
  for (std::size_t i = 0; i < sine.size(); ++i) {
    sine[i] = static_cast<float>(std::sin(std::numbers::pi / 2.0 * static_cast<double>(i) + std::numbers::pi / 4.0));
  }
  float sample_peak = 0.0f;
  for (const float x : sine) sample_peak = std::max(sample_peak, std::fabs(x));
  EXPECT_LT(sample_peak, 0.71f);
  EXPECT_NEAR(true_peak_db(sine), 0.0f, 0.3f);
}

}  // namespace
}  // namespace tymbra::loudness_ext
