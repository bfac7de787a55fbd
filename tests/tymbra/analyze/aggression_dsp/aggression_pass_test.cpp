/*
 * Tests the signal pass that turns audio into the evidence summary, from single frames up to the
 * final score. Several tests run the same signal by two routes, such as blockwise and whole or
 * parallel and sequential, and demand bit-equal results. Others recompute measures from their
 * definitions, or feed silence, very short signals and failing transforms. Synthetic loud and calm
 * clips then check that the built-in model ranks them in the right order.
 */
#include "tymbra/analyze/aggression_dsp/aggression_pass.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "tymbra/fixtures/audio_fixtures.hpp"
#include "tymbra/aggression/score_evidence.hpp"
#include "tymbra/analyze/aggression_dsp/aggression_cache.hpp"
#include "tymbra/core/audio/resample.hpp"
#include "tymbra/core/fft/rfft.hpp"
#include "tymbra/dsp/lane_sum.hpp"

namespace tymbra::analyze::aggression_dsp {
namespace {

// The rate the pass analyses at; signals at twice this rate are halved first.
constexpr std::uint32_t kRate = 22050;

// Compares exactly, with no tolerance, because its callers claim identical results. It looks at
// five measures only: a difference in crest, centroid or bandwidth goes unnoticed here.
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
  // Half a beat at 170 BPM: 22050 * 60 / 170 / 2 gives 3891 samples, about 0.18 s between bursts.
  const std::size_t step = static_cast<std::size_t>(kRate * 60.0 / 170.0 / 2.0);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Each burst restarts at full level and falls to 1/e after 0.03 s, about 660 samples.
    const float burst = std::exp(-static_cast<float>(i % step) / (0.03f * kRate)) * noise[i];
    // The gain of 12 drives tanh into saturation, which distorts the chords, while the outer
    // factor keeps the output within 0.8.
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

// Halving the rate a block of frames at a time reads exactly the samples the whole halved signal
// holds: over several blocks (4096 frames each), every measure is the same.
TEST(AggressionPass, BlocksOfTheHalvedSignalEqualTheWholeOne) {
  // 210 s leave 4,630,500 samples after halving, about 9,000 frames at a hop of 512. That is more
  // than two blocks of 4096, so block borders are crossed twice.
  auto signal = fixtures::white_noise(210.0, 2 * kRate, 5, 0.3f);
  const auto tones = fixtures::chord_progression({{40, 46, 52}, {43, 49, 55}}, 0.9, 2 * kRate);
  const std::size_t beat = 2 * kRate / 3;
  for (std::size_t i = 0; i < signal.size(); ++i) {
    signal[i] = 0.6f * tones[i % tones.size()] + signal[i] * std::exp(-static_cast<float>(i % beat) / 2000.0f);
  }
  const auto whole = aggression_pass(core::audio::halfband_decimate(signal));
  const auto blocks = aggression_pass_resampled(signal, 2 * kRate);
  ASSERT_TRUE(whole && blocks);
  // Exact equality is intended: a single sample read differently at a block border could shift any
  // of these.
  EXPECT_EQ(blocks->tempo, whole->tempo);
  EXPECT_EQ(blocks->onset_density, whole->onset_density);
  EXPECT_EQ(blocks->energy, whole->energy);
  EXPECT_EQ(blocks->mfcc0_mean, whole->mfcc0_mean);
  EXPECT_EQ(blocks->centroid_mean, whole->centroid_mean);
  EXPECT_EQ(blocks->contrast_mean, whole->contrast_mean);
  EXPECT_EQ(blocks->crest_median, whole->crest_median);
  EXPECT_EQ(blocks->dissonance_p90, whole->dissonance_p90);
  const auto a = aggression::score_evidence(*whole).value(), b = aggression::score_evidence(*blocks).value();
  EXPECT_EQ(a.score, b.score);
  EXPECT_EQ(a.confidence, b.confidence);
  EXPECT_EQ(a.tension, b.tension);
  // Halving one sample leaves none, so the pass reports an empty signal.
  const std::vector<float> one = {0.5f};
  EXPECT_EQ(aggression_pass_resampled(one, 2 * kRate).error().message(),
            "Audio validation failed: signal must contain at least one sample");
}

TEST(AggressionCache, BandsAndFrequencies) {
  const auto& c = cache();
  // Each band starts at the bin where the one before it ends.
  const std::pair<std::size_t, std::size_t> bands[] = {{19, 37}, {37, 71}, {71, 138}, {138, 270}, {270, 525}};
  for (std::size_t b = 0; b < 5; ++b) EXPECT_EQ(c.contrast_bands[b], bands[b]);
  // The last of 1025 bins is half the sample rate.
  EXPECT_EQ(c.bin_freqs.back(), 11025.0f);
  EXPECT_EQ(c.mel_rows.size(), 128u);
  // First entry of the orthonormal DCT-II row for coefficient 2 over 128 bands: the scale sqrt(2 /
  // 128) is 0.125, and the angle is pi * 2 * 1 / 256.
  EXPECT_FLOAT_EQ(c.dct2[0], 0.125f * std::cos(2.0f * 3.14159265f / 256.0f));
}

TEST(AggressionPass, ParallelFramesEqualSequentialOnes) {
  const auto signal = aggressive_clip(1.0, 7);
  const std::span<const float> x = std::span(signal).first(15872);
  EXPECT_TRUE(same_frames(analyze_signal(x, false), analyze_signal(x, true)));
}

// The pass measures the dissonance of the frames its evidence samples only: there it is the
// frame's own, elsewhere 0, and every other measure is the same, whatever the frames held before.
TEST(AggressionPass, DissonanceOnlyWhereListed) {
  const auto signal = aggressive_clip(2.0, 3);
  const auto every = analyze_signal(signal, false);
  // Covers the first and last frames, two neighbours, and gaps between listed frames.
  const std::vector<std::size_t> listed = {0, 5, 6, every.size() - 1};
  // Filling the output with the frames in reverse order gives it plausible but wrong old values,
  // so a measure that analyze_frames fails to write shows up.
  std::vector<AggressionFrame> some(every.rbegin(), every.rend());
  analyze_frames({signal, 0, signal.size()}, 0, false, listed, some);
  for (std::size_t t = 0; t < every.size(); ++t) {
    SCOPED_TRACE(::testing::Message() << "frame " << t);
    const bool measured = std::find(listed.begin(), listed.end(), t) != listed.end();
    EXPECT_EQ(some[t].dissonance, measured ? every[t].dissonance : 0.0f);
    AggressionFrame without = every[t];
    // Dissonance was checked above; copying it over lets same_frames compare the remaining
    // measures.
    without.dissonance = some[t].dissonance;
    EXPECT_TRUE(same_frames({without}, {some[t]}));
  }
  // If dissonance were 0 everywhere, the checks above would pass without proving anything.
  EXPECT_GT(every[5].dissonance, 0.0f);
}

TEST(AggressionPass, SilenceGivesNoCoverage) {
  const std::vector<float> silent(kRate * 2, 0.0f);
  auto summary = aggression_pass(silent);
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->tonal_coverage, 0.0f);
  EXPECT_EQ(summary->dynamic_range_db, 0.0f);
  // The logistic function at -1.8, about 0.142: what energy falls to when the signal adds nothing.
  EXPECT_NEAR(summary->energy, 1.0f / (1.0f + std::exp(1.8f)), 1e-6f);
  EXPECT_EQ(summary->strong_onset_rate, 0.0f);
}

// A frame's peak ratio, crest and bandwidth by their plain definitions, to the bit: the eight
// largest powers summed largest first over the lane sum of all, the largest absolute sample over
// the RMS, the spread about the centroid. Spectra whose largest powers crowd around one line, lie
// apart, or are all alike.
TEST(AggressionFrames, MeasuresEqualTheirPlainDefinitions) {
  const auto& c = cache();
  auto tones = fixtures::chord_progression({{45, 64, 79, 88}}, 1.0, kRate);
  for (float& v : tones) v *= 0.2f;
  const std::vector<std::vector<float>> signals = {fixtures::sine(1000.0, 1.0, kRate, 0.5f), tones,
                                                   fixtures::white_noise(1.0, kRate, 9, 0.5f),
                                                   std::vector<float>(kRate, 0.25f)};
  for (std::size_t s = 0; s < signals.size(); ++s) {
    SCOPED_TRACE(s);
    const auto frames = analyze_signal(signals[s], false);
    const std::size_t t = 12;
    // Frames are centred on multiples of the 512-sample hop. Frame 12 covers samples 5120 to 7167,
    // well inside the signal, so padding at the edges plays no part.
    const std::span<const float> frame = std::span<const float>(signals[s]).subspan(t * 512 - 1024, 2048);
    core::fft::AlignedVector<float> windowed(2048);
    for (std::size_t i = 0; i < 2048; ++i) windowed[i] = frame[i] * c.window[i];
    core::fft::AlignedVector<core::fft::Complex> bins(1025);
    ASSERT_TRUE(core::fft::rfft(windowed, bins));
    std::vector<float> power(1025), magnitude(1025), spread(1025);
    for (std::size_t k = 0; k < 1025; ++k) {
      power[k] = bins[k].real() * bins[k].real() + bins[k].imag() * bins[k].imag();
      magnitude[k] = std::sqrt(power[k]);
    }
    std::vector<float> sorted = power;
    // The order matters to the bit, since float addition rounds differently when the same eight
    // powers are added in another order.
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    float eight = 0.0f;
    for (std::size_t i = 0; i < 8; ++i) eight += sorted[i];
    // lane_sum rather than a plain loop, for the same reason: the result depends on the order of
    // the additions. The small constant keeps the divisor above zero.
    EXPECT_EQ(frames[t].peak_power_ratio, eight / (dsp::lane_sum(power.data(), 1025) + 1e-12f));
    float peak = 0.0f;
    for (const float x : frame) peak = std::max(peak, std::fabs(x));
    const float rms = std::sqrt(dsp::lane_dot(frame.data(), frame.data(), 2048) / 2048.0f);
    EXPECT_EQ(frames[t].rms, rms);
    // For the constant signal the peak and the RMS are both 0.25, so the crest is 0 dB.
    EXPECT_EQ(frames[t].crest_db, 20.0f * std::log10((peak + 1e-12f) / (rms + 1e-12f)));
    const float total = dsp::lane_sum(magnitude.data(), 1025);
    const float centroid = dsp::lane_dot(magnitude.data(), c.bin_freqs.data(), 1025) / total;
    for (std::size_t k = 0; k < 1025; ++k) {
      const float d = c.bin_freqs[k] - centroid;
      spread[k] = magnitude[k] * d * d;
    }
    EXPECT_EQ(frames[t].centroid, centroid);
    EXPECT_EQ(frames[t].bandwidth, std::sqrt(dsp::lane_sum(spread.data(), 1025) / total));
  }
}

TEST(AggressionPass, ShortSignalHasOneFrame) {
  const auto signal = fixtures::sine(440.0, 100.0 / kRate, kRate);
  EXPECT_EQ(analyze_signal(signal, false).size(), 1u);
  auto summary = aggression_pass(signal);
  ASSERT_TRUE(summary.has_value());
  // Onsets and flux measure change between frames, and a single frame has nothing to be compared
  // with.
  EXPECT_EQ(summary->onset_density, 0.0f);
  EXPECT_EQ(summary->grid_regularity, 0.0f);
  EXPECT_EQ(summary->high_band_flux_p90, 0.0f);
  // The count of running analyses must be back at zero once the pass has returned.
  EXPECT_EQ(ACTIVE_ANALYSES.load(), 0);
}

TEST(AggressionPass, BuiltInModelRanksAggressiveAboveCalm) {
  // The seed changes only the noise of the loud clip; the calm one is the same both times.
  for (std::uint32_t seed : {1u, 2u}) {
    SCOPED_TRACE(seed);
    auto loud = aggression_pass(aggressive_clip(12.0, seed));
    auto soft = aggression_pass(calm_clip(12.0));
    ASSERT_TRUE(loud.has_value() && soft.has_value());
    auto loud_score = aggression::score_evidence(*loud);
    auto soft_score = aggression::score_evidence(*soft);
    ASSERT_TRUE(loud_score.has_value() && soft_score.has_value());
    // An abstaining track scores 0, so without this check the calm clip could pass the comparison
    // without having been scored by the model.
    ASSERT_TRUE(loud_score->available && soft_score->available);
    EXPECT_GT(loud_score->score, soft_score->score + 0.3f);
  }
}

// A frame whose transform fails fails the pass, at either rate, with the track's analysis error.
TEST(AggressionPass, AFailedTransformIsTheTracksError) {
  const auto signal = fixtures::white_noise(3.0, 2 * kRate, 5, 0.3f);
  // The switch affects every transform in the process. The destructor turns it off even when a
  // failed ASSERT leaves the test early, so later tests are not affected.
  struct FailingTransforms {
    FailingTransforms() { core::fft::fail_transforms_for_testing(true); }
    ~FailingTransforms() { core::fft::fail_transforms_for_testing(false); }
  } failing;
  for (const std::uint32_t rate : {kRate, 2 * kRate}) {
    SCOPED_TRACE(rate);
    // Scales the length with the rate, so both runs cover 3 s: 66,150 samples at the analysis
    // rate, 132,300 at twice that.
    const auto pass = aggression_pass_resampled(std::span(signal).first(signal.size() * rate / (2 * kRate)), rate);
    ASSERT_FALSE(pass.has_value());
    EXPECT_EQ(pass.error().message(), "FFT error: cannot transform a frame of 2048 samples");
  }
}

}  // namespace
}  // namespace tymbra::analyze::aggression_dsp
