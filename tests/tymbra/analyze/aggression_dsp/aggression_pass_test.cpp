#include "tymbra/analyze/aggression_dsp/aggression_pass.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tymbra/fixtures/audio_fixtures.hpp"
#include "tymbra/aggression/score_evidence.hpp"
#include "tymbra/analyze/aggression_dsp/aggression_cache.hpp"

namespace tymbra::analyze::aggression_dsp {
namespace {

constexpr std::uint32_t kRate = 22050;

bool same_frames(const std::vector<AggressionFrame>& a, const std::vector<AggressionFrame>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t t = 0; t < a.size(); ++t) {
    if (a[t].mel_power != b[t].mel_power || a[t].contrast != b[t].contrast || a[t].rms != b[t].rms ||
        a[t].dissonance != b[t].dissonance || a[t].peak_power_ratio != b[t].peak_power_ratio) {
      return false;
    }
  }
  return true;
}

// Loud, distorted and dissonant chords over dense noise bursts at 170 BPM.
std::vector<float> aggressive_clip(double seconds, std::uint32_t seed) {
  auto chords = fixtures::chord_progression({{40, 41, 46, 52}, {43, 44, 49, 55}}, 0.7, kRate);
  auto noise = fixtures::white_noise(seconds, kRate, seed, 1.0f);
  std::vector<float> out(noise.size());
  const std::size_t step = static_cast<std::size_t>(kRate * 60.0 / 170.0 / 2.0);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float burst = std::exp(-static_cast<float>(i % step) / (0.03f * kRate)) * noise[i];
    out[i] = 0.8f * std::tanh(12.0f * chords[i % chords.size()] + 2.0f * burst);
  }
  return out;
}

// Quiet consonant sine chords, slowly changing.
std::vector<float> calm_clip(double seconds) {
  auto chords = fixtures::chord_progression({{60, 64, 67}, {57, 60, 64}}, 3.0, kRate);
  std::vector<float> out(static_cast<std::size_t>(seconds * kRate));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = 0.1f * chords[i % chords.size()];
  return out;
}

TEST(AggressionCache, BandsAndFrequencies) {
  const auto& c = cache();
  const std::pair<std::size_t, std::size_t> bands[] = {{19, 37}, {37, 71}, {71, 138}, {138, 270}, {270, 525}};
  for (std::size_t b = 0; b < 5; ++b) EXPECT_EQ(c.contrast_bands[b], bands[b]);
  EXPECT_EQ(c.bin_freqs.back(), 11025.0f);
  EXPECT_EQ(c.mel_rows.size(), 128u);
  EXPECT_FLOAT_EQ(c.dct2[0], 0.125f * std::cos(2.0f * 3.14159265f / 256.0f));
}

TEST(AggressionPass, ParallelFramesEqualSequentialOnes) {
  const auto signal = aggressive_clip(1.0, 7);
  const std::span<const float> x = std::span(signal).first(15872);
  EXPECT_TRUE(same_frames(analyze_signal(x, false), analyze_signal(x, true)));
}

TEST(AggressionPass, SilenceGivesNoCoverage) {
  const std::vector<float> silent(kRate * 2, 0.0f);
  auto summary = aggression_pass(silent);
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->tonal_coverage, 0.0f);
  EXPECT_EQ(summary->dynamic_range_db, 0.0f);
  EXPECT_NEAR(summary->energy, 1.0f / (1.0f + std::exp(1.8f)), 1e-6f);
  EXPECT_EQ(summary->strong_onset_rate, 0.0f);
}

TEST(AggressionPass, ShortSignalHasOneFrame) {
  const auto signal = fixtures::sine(440.0, 100.0 / kRate, kRate);
  EXPECT_EQ(analyze_signal(signal, false).size(), 1u);
  auto summary = aggression_pass(signal);
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->onset_density, 0.0f);
  EXPECT_EQ(summary->grid_regularity, 0.0f);
  EXPECT_EQ(summary->high_band_flux_p90, 0.0f);
  EXPECT_EQ(ACTIVE_ANALYSES.load(), 0);
}

TEST(AggressionPass, BuiltInModelRanksAggressiveAboveCalm) {
  for (std::uint32_t seed : {1u, 2u}) {
    SCOPED_TRACE(seed);
    auto loud = aggression_pass(aggressive_clip(12.0, seed));
    auto soft = aggression_pass(calm_clip(12.0));
    ASSERT_TRUE(loud.has_value() && soft.has_value());
    auto loud_score = aggression::score_evidence(*loud);
    auto soft_score = aggression::score_evidence(*soft);
    ASSERT_TRUE(loud_score.has_value() && soft_score.has_value());
    ASSERT_TRUE(loud_score->available && soft_score->available);
    EXPECT_GT(loud_score->score, soft_score->score + 0.3f);
  }
}

}  // namespace
}  // namespace tymbra::analyze::aggression_dsp
