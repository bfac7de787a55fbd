#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tymbra/fixtures/audio_fixtures.hpp"
#include "tymbra/loudness_ext/loudness_metrics.hpp"
#include "tymbra/perceptual/loudness.hpp"

namespace tymbra::loudness_ext {
namespace {

using perceptual::loudness_lufs;

// The loudness by hand of a 1 kHz sine of `amplitude` in each of `channels` channels: the
// K-weighting's gain at 1 kHz cancels its -0.691 dB offset, leaving the summed mean squares.
float sine_loudness(float amplitude, int channels) {
  return 10.0f * std::log10(static_cast<float>(channels) * amplitude * amplitude / 2.0f);
}

ChannelLoudness measure(std::span<const float> interleaved, std::uint32_t rate, std::uint32_t channels) {
  ChannelMeter meter(rate, channels);
  meter.add(interleaved);
  return meter.finish();
}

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

// The 48-tap Blackman-windowed sinc of 4-times oversampling.
std::array<float, 48> interpolation_filter() {
  std::array<float, 48> h{};
  for (std::size_t n = 0; n < h.size(); ++n) {
    const float t = (static_cast<float>(n) - 24.0f) * 0.25f;
    const float pi = std::numbers::pi_v<float>;
    const float sinc = std::fabs(t) < 1e-8f ? 1.0f : std::sin(pi * t) / (pi * t);
    const float theta = 2.0f * pi * static_cast<float>(n) / 47.0f;
    h[n] = (0.42f - 0.5f * std::cos(theta) + 0.08f * std::cos(2.0f * theta)) * sinc;
  }
  return h;
}

// The true peak by its definition, each interpolation reading clamped positions of the whole signal.
float reference_true_peak(std::span<const float> x) {
  const auto h = interpolation_filter();
  float peak = 0.0f;
  for (const float v : x) peak = std::max(peak, std::fabs(v));
  const auto last = static_cast<std::ptrdiff_t>(x.size()) - 1;
  for (std::size_t p = 1; p < 4; ++p) {
    float sum = 0.0f;
    for (std::size_t k = 0; k < 12; ++k) sum += h[4 * k + p];
    for (std::ptrdiff_t j = 0; j <= last; ++j) {
      float y = 0.0f;
      for (std::size_t k = 0; k < 12; ++k) {
        y += x[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(j + 6 - static_cast<std::ptrdiff_t>(k), 0, last))] *
             h[4 * k + p] / sum;
      }
      peak = std::max(peak, std::fabs(y));
    }
  }
  return 20.0f * std::log10(peak);
}

// A peak at either end of the signal is interpolated against repeated edge samples, however the
// signal arrives: whole, or in stretches shorter and longer than the interpolation filter.
TEST(TruePeak, StretchesMatchTheWholeSignalAtEveryEdge) {
  auto noise = fixtures::white_noise(0.05, 22050, 3, 0.3f);
  noise.front() = 0.9f;
  noise[1] = -0.9f;
  noise.back() = -0.95f;
  noise[noise.size() - 2] = 0.95f;
  const float expected = reference_true_peak(noise);
  EXPECT_GT(expected, 20.0f * std::log10(0.95f) + 0.1f);  // the edges' interpolation exceeds the samples
  for (const std::size_t stretch : {std::size_t{1}, std::size_t{5}, std::size_t{11}, std::size_t{12},
                                    std::size_t{300}, noise.size()}) {
    SCOPED_TRACE(stretch);
    TruePeak peak;
    for (std::size_t at = 0; at < noise.size(); at += stretch) {
      peak.add(std::span<const float>(noise).subspan(at, std::min(stretch, noise.size() - at)));
    }
    EXPECT_NEAR(peak.finish(), expected, 1e-4f);
  }
  const std::vector<float> short_one = {0.2f, -0.7f, 0.4f};
  EXPECT_NEAR(true_peak_db(short_one), reference_true_peak(short_one), 1e-4f);
}

// The interpolations that read across the boundary of two stretches see both sides of it: a
// peak between the last sample of one stretch and the first of the next is found, and the
// result is the whole signal's to the bit.
TEST(TruePeak, FindsAPeakAcrossTheBoundaryOfTwoStretches) {
  for (const std::size_t stretch : {std::size_t{1}, std::size_t{5}, std::size_t{11}, std::size_t{12},
                                    std::size_t{300}}) {
    SCOPED_TRACE(stretch);
    auto noise = fixtures::white_noise(0.05, 22050, 4, 0.2f);
    const std::size_t boundary = 2 * stretch + 20 - (20 % stretch);
    noise[boundary - 1] = 0.9f;
    noise[boundary] = 0.9f;
    const float whole = true_peak_db(noise);
    EXPECT_NEAR(whole, reference_true_peak(noise), 1e-4f);
    EXPECT_GT(whole, 20.0f * std::log10(0.9f) + 0.1f);  // the peak lies between the two samples
    TruePeak peak;
    for (std::size_t at = 0; at < noise.size(); at += stretch) {
      peak.add(std::span<const float>(noise).subspan(at, std::min(stretch, noise.size() - at)));
    }
    EXPECT_EQ(peak.finish(), whole);
  }
}

// The taps of the four phases of the interpolation filter, each normalised to unit sum.
std::array<std::array<float, 12>, 4> interpolation_phases() {
  const auto h = interpolation_filter();
  std::array<std::array<float, 12>, 4> phases{};
  for (std::size_t p = 0; p < 4; ++p) {
    float sum = 0.0f;
    for (std::size_t k = 0; k < 12; ++k) sum += phases[p][k] = h[4 * k + p];
    for (float& tap : phases[p]) tap /= sum;
  }
  return phases;
}

// Every interpolation at every position, each taken in the meter's own order of operations (the
// first tap's product, then the others' in tap order), the edges repeated: the largest magnitude,
// which the meter must find to the bit however much of the signal it passes over. In dBFS.
float exhaustive_true_peak(std::span<const float> x) {
  const auto phases = interpolation_phases();
  std::vector<float> b(5, x.front());
  b.insert(b.end(), x.begin(), x.end());
  b.insert(b.end(), 6, x.back());
  float peak = 0.0f;
  for (const float v : x) peak = std::max(peak, std::fabs(v));
  for (std::size_t p = 1; p < 4; ++p) {
    for (std::size_t m = 0; m < x.size(); ++m) {
      float y = b[m + 11] * phases[p][0];
      for (std::size_t k = 1; k < 12; ++k) y += b[m + 11 - k] * phases[p][k];
      peak = std::max(peak, std::fabs(y));
    }
  }
  return 20.0f * std::log10(peak);
}

// Quiet noise with one louder moment at places across the stretches the meter reads at once,
// alone or before or after a single sample a hair below the moment's peak, which lies between
// samples: a pair of equal samples, or twelve whose signs follow a phase's taps, which that
// phase lifts by as much as any interpolation can lift its samples. Whole or in pieces, the meter
// finds the exhaustive maximum: it passes over no stretch that holds the peak.
TEST(TruePeak, PassesOverNothingThatCouldBeThePeak) {
  const auto quiet = fixtures::white_noise(0.03, 44100, 9, 0.02f);
  const auto phases = interpolation_phases();
  const auto gain = [&phases](std::size_t p) {
    float sum = 0.0f;
    for (const float tap : phases[p]) sum += std::fabs(tap);
    return sum;
  };
  std::size_t widest = 1;
  for (std::size_t p = 2; p < 4; ++p) widest = gain(p) > gain(widest) ? p : widest;
  const std::size_t places[] = {0, 1, 5, 30, 31, 32, 250, 254, 255, 256, 257, 300, 511, 512, 700, 1024, 1200};
  for (const bool worst_case : {false, true}) {
    for (const std::size_t at : places) {
      auto signal = quiet;
      if (worst_case) {
        for (std::size_t k = 0; k < 12; ++k) signal[at + 11 - k] = std::copysign(0.5f, phases[widest][k]);
      } else {
        signal[at] = signal[at + 1] = 0.5f;
      }
      const float moment = std::pow(10.0f, exhaustive_true_peak(signal) / 20.0f);
      ASSERT_GT(moment, 0.51f);
      // Alone, then with the lone sample at whichever end lies far from the moment.
      for (const bool lone : {false, true}) {
        SCOPED_TRACE(::testing::Message() << (worst_case ? "worst case" : "pair") << " at " << at
                                          << (lone ? " with a lone sample" : ""));
        if (lone) signal[at < signal.size() / 2 ? signal.size() - 3 : 2] = 0.9995f * moment;
        const float expected = exhaustive_true_peak(signal);
        EXPECT_GT(expected, 20.0f * std::log10(0.9995f * moment));
        EXPECT_EQ(true_peak_db(signal), expected);
        for (const std::size_t piece : {std::size_t{7}, std::size_t{300}, std::size_t{1152}}) {
          TruePeak peak;
          for (std::size_t first = 0; first < signal.size(); first += piece) {
            peak.add(std::span<const float>(signal).subspan(first, std::min(piece, signal.size() - first)));
          }
          EXPECT_EQ(peak.finish(), expected) << piece << "-sample pieces";
        }
      }
    }
  }
  const auto loud = fixtures::white_noise(0.05, 44100, 10, 0.7f);
  EXPECT_EQ(true_peak_db(loud), exhaustive_true_peak(loud));
}

// Loudness sums the channels' K-weighted mean squares and the true peak is the largest channel's,
// so channels that cancel in a mono mix, or one silent channel, are measured as they sound.
TEST(ChannelMeter, MeasuresEveryChannelAsItSounds) {
  const std::uint32_t rate = 44100;
  const auto left = fixtures::sine(1000.0, 5.0, rate, 0.8f);
  auto inverted = left;
  for (float& x : inverted) x = -x;
  const auto silent = fixtures::silence(5.0, rate);
  const float peak = 20.0f * std::log10(0.8f);
  struct Case {
    const char* name;
    std::vector<std::vector<float>> channels;
    float loudness;
  };
  const Case cases[] = {
      {"antiphase", {left, inverted}, sine_loudness(0.8f, 2)},
      {"in phase", {left, left}, sine_loudness(0.8f, 2)},
      {"right silent", {left, silent}, sine_loudness(0.8f, 1)},
      {"mono", {left}, sine_loudness(0.8f, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto channels = static_cast<std::uint32_t>(c.channels.size());
    const auto measured = measure(fixtures::interleave(c.channels), rate, channels);
    EXPECT_NEAR(measured.loudness_lufs, c.loudness, 0.05f);
    EXPECT_NEAR(measured.true_peak_db, peak, 0.05f);
    EXPECT_NEAR(measured.metrics.momentary_max_db, c.loudness, 0.1f);
    ASSERT_EQ(measured.metrics.curve.size(), 3u);
    EXPECT_NEAR(measured.metrics.curve[1], c.loudness, 0.05f);
  }
  // One channel measures as the mono functions do.
  const auto mono = measure(left, rate, 1);
  EXPECT_NEAR(mono.loudness_lufs, loudness_lufs(left, rate), 1e-4f);
  EXPECT_EQ(mono.true_peak_db, true_peak_db(left));
  EXPECT_EQ(mono.metrics.curve, loudness_metrics(left, rate).curve);
}

TEST(ChannelMeter, ChunksGiveTheMeasuresOfTheWhole) {
  const auto left = fixtures::white_noise(7.3, 8000, 11, 0.4f), right = fixtures::white_noise(7.3, 8000, 12, 0.2f);
  const auto interleaved = fixtures::interleave({left, right});
  const auto whole = measure(interleaved, 8000, 2);
  ChannelMeter meter(8000, 2);
  for (std::size_t at = 0; at < interleaved.size(); at += 2 * 997) {
    meter.add(std::span<const float>(interleaved).subspan(at, std::min<std::size_t>(2 * 997, interleaved.size() - at)));
  }
  const auto chunked = meter.finish();
  EXPECT_FLOAT_EQ(chunked.loudness_lufs, whole.loudness_lufs);
  EXPECT_EQ(chunked.true_peak_db, whole.true_peak_db);
  EXPECT_EQ(chunked.metrics.curve, whole.metrics.curve);
  EXPECT_EQ(chunked.metrics.momentary_max_db, whole.metrics.momentary_max_db);
  EXPECT_EQ(chunked.metrics.range_lu, whole.metrics.range_lu);
  const auto empty = ChannelMeter(8000, 2).finish();
  EXPECT_EQ(empty.loudness_lufs, -70.0f);
  EXPECT_EQ(empty.true_peak_db, -70.0f);
  EXPECT_TRUE(empty.metrics.curve.empty());
}

// Three channels or more are measured another way than one or two: with a silent third channel
// they give the two channels' measures to the bit.
TEST(ChannelMeter, ASilentThirdChannelChangesNothing) {
  const auto left = fixtures::white_noise(7.3, 8000, 11, 0.4f), right = fixtures::white_noise(7.3, 8000, 12, 0.2f);
  const auto two = measure(fixtures::interleave({left, right}), 8000, 2);
  const auto three = measure(fixtures::interleave({left, right, fixtures::silence(7.3, 8000)}), 8000, 3);
  EXPECT_EQ(three.loudness_lufs, two.loudness_lufs);
  EXPECT_EQ(three.true_peak_db, two.true_peak_db);
  EXPECT_EQ(three.metrics.curve, two.metrics.curve);
  EXPECT_EQ(three.metrics.momentary_max_db, two.metrics.momentary_max_db);
  EXPECT_EQ(three.metrics.range_lu, two.metrics.range_lu);
}

// Pink noise (Kellet's filter over white noise) at one level, `seconds` long.
std::vector<float> pink_noise(double seconds, std::uint32_t rate) {
  std::mt19937 engine(5);
  std::uniform_real_distribution<float> white(-0.05f, 0.05f);
  std::vector<float> out(static_cast<std::size_t>(seconds * rate));
  float b0 = 0, b1 = 0, b2 = 0;
  for (float& x : out) {
    const float w = white(engine);
    b0 = 0.99765f * b0 + w * 0.0990460f;
    b1 = 0.96300f * b1 + w * 0.2965164f;
    b2 = 0.57000f * b2 + w * 1.0526913f;
    x = b0 + b1 + b2 + w * 0.1848f;
  }
  return out;
}

// A long file's energy sum keeps growing: five minutes and sixty-eight read alike.
TEST(Loudness, LongSignalsReadAsLoudAsShortOnes) {
  const std::uint32_t rate = 4000;
  const auto hour = pink_noise(68 * 60.0, rate);
  const std::span<const float> five(hour.data(), 5 * 60 * rate);
  EXPECT_NEAR(loudness_lufs(hour, rate), loudness_lufs(five, rate), 0.05f);
  EXPECT_NEAR(measure(hour, rate, 1).loudness_lufs, measure(five, rate, 1).loudness_lufs, 0.05f);
}

}  // namespace
}  // namespace tymbra::loudness_ext
