/*
 * Checks the tables for 22050 Hz and the frame analysis that reads them. In the frame tests a
 * signal is padded, make_frame_context joins it with the shared cache and two switches, and
 * analyze_frame computes the frame of a given index. The switches turn on the extended descriptors
 * and the aggression measures, in that order. Results are held against known pitches and levels,
 * against a plain re-computation, and, for the tiled run, against frames analysed one at a time.
 * The last two compare to the bit, so the order of float additions matters there.
 */
#include "tymbra/analyze/frame_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "tymbra/analyze/analysis_cache.hpp"
#include "tymbra/analyze/frame_stage.hpp"
#include "tymbra/core/fft/rfft.hpp"
#include "tymbra/core/spectrum/frames.hpp"
#include "tymbra/dsp/lane_sum.hpp"
#include "tymbra/dsp/log_sum.hpp"
#include "tymbra/fixtures/audio_fixtures.hpp"

namespace tymbra::analyze {
namespace {

// The static local is built on the first call and lives until the program ends, so contexts made
// from it in different tests never outlast it.
const AnalysisCache& cache_22050() {
  static const AnalysisCache cache = build_analysis_cache(22050);
  return cache;
}

TEST(AnalysisCache, ChromaBankColumnsSumToOneBeforeOctaveWeighting) {
  const auto bank = chroma_filter_bank(22050);
  ASSERT_EQ(bank.rows, 12u);
  ASSERT_EQ(bank.cols, 1025u);
  for (std::size_t c = 0; c < 12; ++c) EXPECT_EQ(bank.at(c, 0), 0.0f);
  // Bin 0 is left out because its frequency is 0 and the logarithm below would be minus infinity;
  // its column is expected to be all zero instead.
  for (std::size_t k = 1; k < bank.cols; ++k) {
    const float f = static_cast<float>(k) * 22050.0f / 2048.0f;
    // The octave weight is a Gaussian centred five octaves above 27.5 Hz, at 880 Hz, and two
    // octaves wide. Bin 41 is 441.4 Hz, so z is about -0.50 and the weight about 0.88; dividing
    // the column sum by it must give 1 again.
    const float z = (std::log2(f / 27.5f) - 5.0f) / 2.0f;
    float sum = 0.0f;
    for (std::size_t c = 0; c < 12; ++c) sum += bank.at(c, k);
    EXPECT_NEAR(sum / std::exp(-0.5f * z * z), 1.0f, 1e-4f) << "bin " << k;
  }
  // 440 Hz (bin 40.9) weighs most on A.
  std::size_t best = 0;
  // Rows count semitones up from C, which puts A at 9. The strict comparison keeps the lower class
  // on a tie.
  for (std::size_t c = 1; c < 12; ++c) best = bank.at(c, 41) > bank.at(best, 41) ? c : best;
  EXPECT_EQ(best, 9u);
}

TEST(AnalysisCache, TablesOfOneRate) {
  const auto& cache = cache_22050();
  EXPECT_EQ(cache.mel_rows.size(), 128u);
  EXPECT_EQ(cache.chroma_rows.size(), 12u);
  EXPECT_FLOAT_EQ(cache.bin_freqs[1024], 11025.0f);
  // Row 0 of the orthonormal cosine transform is the constant sqrt(1 / 128). The other rows are
  // scaled by sqrt(2 / 128) = 0.125, and entry (1, 0) takes the cosine at half a step, pi / 256.
  EXPECT_FLOAT_EQ(cache.dct.at(0, 5), 0.088388346f);
  EXPECT_FLOAT_EQ(cache.dct.at(1, 0), 0.125f * std::cos(3.14159265f / 256.0f));
  ASSERT_EQ(cache.contrast_bands.size(), 6u);
  EXPECT_EQ(cache.contrast_bands[0].first, 19u);  // first bin at or above 200 Hz
  EXPECT_EQ(cache.contrast_bands[5].second, 1024u);  // the Nyquist bin is the first at the top edge
  // Read as half-open ranges, bands that share their edges neither skip a bin nor count one twice.
  for (std::size_t b = 1; b < 6; ++b) EXPECT_EQ(cache.contrast_bands[b].first, cache.contrast_bands[b - 1].second);
}

TEST(AnalyzeFrame, SilentFrame) {
  const std::vector<float> padded = core::spectrum::pad_signal(std::vector<float>(4096, 0.0f));
  const FrameResult r = analyze_frame(make_frame_context(cache_22050(), padded, true, true), 2);
  // With no magnitude at all, the centroid, bandwidth and roll-off have a zero total to divide by
  // or compare with. They must come out as 0 and not as NaN, which would fail these comparisons.
  EXPECT_EQ(r.centroid, 0.0f);
  EXPECT_EQ(r.bandwidth, 0.0f);
  EXPECT_EQ(r.rms, 0.0f);
  EXPECT_EQ(r.rolloff, 0.0f);
  EXPECT_NEAR(r.flatness, 1.0f, 1e-3f);  // every floored power is 1e-10; the log sum rounds
  for (std::size_t b = 0; b < 6; ++b) EXPECT_EQ(r.contrast[b], 0.0f);
  // The last entry is a level and not a difference: log10 of the 1e-10 floor is -10. In the six
  // bands above, peak and valley both sit on the floor and cancel.
  EXPECT_FLOAT_EQ(r.contrast[6], -10.0f);
  for (const float v : r.harmonic_chroma) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(r.dissonance, 0.0f);
  EXPECT_EQ(r.crest_db, 0.0f);
  EXPECT_EQ(r.mel_power.size(), 128u);
}

TEST(AnalyzeFrame, SineAt440Hz) {
  const auto sine = fixtures::sine(440.0, 1.0, 22050, 0.5f);
  const std::vector<float> padded = core::spectrum::pad_signal(sine);
  // Frame 10 covers signal samples 4096 to 6143, so it holds only sine and no padding.
  const FrameResult r = analyze_frame(make_frame_context(cache_22050(), padded, true, false), 10);
  // The level is that of the samples before windowing, amplitude / sqrt(2) = 0.354; a tapering
  // window would lower it.
  EXPECT_NEAR(r.rms, 0.5f / std::sqrt(2.0f), 1e-3f);
  EXPECT_NEAR(r.centroid, 440.0f, 60.0f);
  std::size_t best = 0;
  for (std::size_t c = 1; c < 12; ++c) best = r.harmonic_chroma[c] > r.harmonic_chroma[best] ? c : best;
  EXPECT_EQ(best, 9u);
  EXPECT_GT(r.harmonic_chroma[2], 0.0f);  // D, from 440 / 3
  EXPECT_LT(r.harmonic_chroma[2], r.harmonic_chroma[9]);
  std::size_t chroma_best = 0;
  for (std::size_t c = 1; c < 12; ++c) chroma_best = r.chroma[c] > r.chroma[chroma_best] ? c : chroma_best;
  EXPECT_EQ(chroma_best, 9u);
  EXPECT_LT(r.dissonance, 1e-3f);  // only window side lobes beside the one real peak
  EXPECT_EQ(r.crest_db, 0.0f);    // not asked for
}

// 261 Hz is about 0.04 semitone below C4, at position 11.96 counted from the C below. Cutting off
// the fraction would give B, and rounding gives 12, which has to wrap to class 0.
TEST(AnalyzeFrame, PeakJustBelowCCountsForC) {
  const auto sine = fixtures::sine(261.0, 1.0, 22050, 0.5f);  // 261.63 Hz is C4
  const std::vector<float> padded = core::spectrum::pad_signal(sine);
  const FrameResult r = analyze_frame(make_frame_context(cache_22050(), padded, true, false), 10);
  std::size_t best = 0;
  for (std::size_t c = 1; c < 12; ++c) best = r.harmonic_chroma[c] > r.harmonic_chroma[best] ? c : best;
  EXPECT_EQ(best, 0u);
  EXPECT_GT(r.harmonic_chroma[0], 0.0f);
}

// A peak adds to the class of the fundamental it could be the 3rd harmonic of (an octave and a
// fifth below: D for A) only when that fundamental is at 20 Hz or above, which 55 / 3 Hz is not.
TEST(AnalyzeFrame, ThirdHarmonicCountsOnlyForAnAudibleFundamental) {
  struct Case {
    double hz;
    bool counts;
  };
  for (const Case c : {Case{440.0, true}, Case{110.0, true}, Case{55.0, false}}) {
    SCOPED_TRACE(c.hz);
    const std::vector<float> padded = core::spectrum::pad_signal(fixtures::sine(c.hz, 1.0, 22050, 0.5f));
    const FrameResult r = analyze_frame(make_frame_context(cache_22050(), padded, true, false), 10);
    // Dividing by the share of A, the class of all three tones, removes the scale, so one pair of
    // limits serves every case. 110 / 3 = 36.7 Hz still counts, 55 / 3 = 18.3 Hz does not.
    const float share = r.harmonic_chroma[2] / r.harmonic_chroma[9];
    if (c.counts) {
      EXPECT_GT(share, 0.1f);
    } else {
      EXPECT_LT(share, 0.01f);
    }
  }
}

TEST(AnalyzeFrame, AggressionWithoutExtendedComputesOnlyTheCrest) {
  const auto noise = fixtures::white_noise(0.5, 22050, 3);
  const std::vector<float> padded = core::spectrum::pad_signal(noise);
  const FrameResult r = analyze_frame(make_frame_context(cache_22050(), padded, false, true), 4);
  EXPECT_GT(r.crest_db, 3.0f);
  EXPECT_EQ(r.high_band_ratio, 0.0f);
  EXPECT_EQ(r.high_band_flatness, 0.0f);
  EXPECT_EQ(r.high_band_power, 0.0f);
  EXPECT_EQ(r.peak_power_ratio, 0.0f);
  EXPECT_EQ(r.bandwidth, 0.0f);
  const FrameResult full = analyze_frame(make_frame_context(cache_22050(), padded, true, true), 4);
  // The crest must be the same to the bit whether or not the extended descriptors are computed
  // beside it.
  EXPECT_EQ(full.crest_db, r.crest_db);
  // White noise spreads its power evenly up to 11025 Hz, so the part above 4000 Hz is about 7025 /
  // 11025 = 0.64. A single frame scatters around that, hence the wide tolerance.
  EXPECT_NEAR(full.high_band_ratio, (11025.0f - 4000.0f) / 11025.0f, 0.1f);
  EXPECT_GT(full.peak_power_ratio, 0.0f);
  EXPECT_LT(full.peak_power_ratio, 0.1f);
  EXPECT_GT(full.dissonance, 0.0f);
  EXPECT_GT(full.flatness, 0.3f);
}

TEST(AnalyzeFrame, FirstFrameCoversPaddingThenSignal) {
  std::vector<float> ones(1024, 1.0f);
  std::vector<float> signal = ones;
  signal.resize(4096, 0.0f);
  const std::vector<float> padded = core::spectrum::pad_signal(signal);
  const FrameResult r = analyze_frame(make_frame_context(cache_22050(), padded, false, false), 0);
  // Frame 0 starts with 1024 zeros of padding, followed by the 1024 ones: the mean square is 0.5
  // and the level 0.707. Mirrored padding would give nearly 1.
  EXPECT_FLOAT_EQ(r.rms, std::sqrt(1024.0f / 2048.0f));
}

// The shape descriptors of a frame by their plain definitions: the roll-off where a running sum
// of the magnitudes in bin order first reaches 85 % of their lane sum, the bandwidth and the
// flatness from lane sums of each bin's spread and floored power.
struct PlainShape {
  float rolloff = 0.0f, bandwidth = 0.0f, flatness = 0.0f;
};

// The frame must be as long as the window and must not be silent, since the total of the
// magnitudes is a divisor below.
PlainShape plain_shape(const AnalysisCache& cache, std::span<const float> frame) {
  core::fft::AlignedVector<float> windowed(frame.size());
  for (std::size_t i = 0; i < frame.size(); ++i) windowed[i] = frame[i] * cache.window[i];
  const std::size_t n = cache.bin_freqs.size();
  core::fft::AlignedVector<core::fft::Complex> bins(n);
  // An ASSERT would return without a value, which a function with a result does not allow.
  EXPECT_TRUE(core::fft::rfft(windowed, bins));
  std::vector<float> power(n), magnitude(n), spread(n), floored(n);
  for (std::size_t k = 0; k < n; ++k) {
    power[k] = bins[k].real() * bins[k].real() + bins[k].imag() * bins[k].imag();
    magnitude[k] = std::sqrt(power[k]);
    // The floor keeps the logarithm finite; one bin of zero power would otherwise pull the
    // flatness to 0.
    floored[k] = std::max(power[k], 1e-10f);
  }
  const float total = dsp::lane_sum(magnitude.data(), n);
  PlainShape shape;
  float running = 0.0f;
  for (std::size_t k = 0; k < n; ++k) {
    running += magnitude[k];
    // The running sum adds in bin order and the total in lanes, so the two round differently.
    // Taking both the same way could move the crossing to a neighbouring bin and break the exact
    // match.
    if (running >= 0.85f * total) {
      shape.rolloff = cache.bin_freqs[k];
      break;
    }
  }
  const float centroid = dsp::lane_dot(magnitude.data(), cache.bin_freqs.data(), n) / total;
  for (std::size_t k = 0; k < n; ++k) {
    const float d = cache.bin_freqs[k] - centroid;
    spread[k] = magnitude[k] * d * d;
  }
  shape.bandwidth = std::sqrt(dsp::lane_sum(spread.data(), n) / total);
  const float count = static_cast<float>(n);
  // Flatness is the geometric mean, taken as the exponential of the mean logarithm, over the
  // arithmetic mean of the same floored powers.
  shape.flatness = std::exp(static_cast<float>(dsp::sum_of_logs(floored.data(), n)) / count) /
                   (dsp::lane_sum(floored.data(), n) / count);
  return shape;
}

// To the bit, with the roll-off low in the spectrum, near its middle, and in the last bin, which
// stands past the whole lane blocks.
TEST(AnalyzeFrame, ShapeDescriptorsEqualTheirPlainDefinitions) {
  std::vector<float> alternating(8192);
  // A sign that flips at each sample is a tone at half the rate, 11025 Hz, which drives the
  // roll-off into bin 1024, the last.
  for (std::size_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2 == 0 ? 0.5f : -0.5f;
  std::vector<float> mixed = fixtures::sine(220.0, 8192.0 / 22050.0, 22050, 0.4f);
  const auto noise = fixtures::white_noise(1.0, 22050, 5, 0.2f);
  // The noise lasts a full second, 22050 samples, so it covers the roughly 8192 of the sine.
  for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] += noise[i];
  const std::vector<std::vector<float>> signals = {fixtures::sine(330.0, 0.5, 22050, 0.5f), noise, mixed, alternating};
  for (std::size_t c = 0; c < signals.size(); ++c) {
    SCOPED_TRACE(c);
    const std::vector<float> padded = core::spectrum::pad_signal(signals[c]);
    const FrameResult r = analyze_frame(make_frame_context(cache_22050(), padded, true, false), 6);
    // Frame 6 starts at 6 * 512 = 3072 in the padded signal, the same samples analyze_frame is
    // given by index.
    const PlainShape plain = plain_shape(cache_22050(), std::span<const float>(padded).subspan(6 * 512, 2048));
    EXPECT_EQ(r.rolloff, plain.rolloff);
    EXPECT_EQ(r.bandwidth, plain.bandwidth);
    EXPECT_EQ(r.flatness, plain.flatness);
  }
}

void expect_same_frames(const std::vector<FrameResult>& a, const std::vector<FrameResult>& b) {
  // The sizes are checked first because the loop indexes both vectors by the length of the first.
  // A failed ASSERT leaves only this helper, and the calling test goes on.
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t t = 0; t < a.size(); ++t) {
    ASSERT_EQ(a[t].mel_power, b[t].mel_power) << "frame " << t;
    ASSERT_EQ(a[t].harmonic_chroma, b[t].harmonic_chroma) << "frame " << t;
    ASSERT_EQ(a[t].contrast, b[t].contrast) << "frame " << t;
    ASSERT_EQ(a[t].dissonance, b[t].dissonance) << "frame " << t;
    ASSERT_EQ(a[t].peak_power_ratio, b[t].peak_power_ratio) << "frame " << t;
  }
}

// Every frame's results, as analyze_frame_tiles hands them over.
std::vector<FrameResult> tiled_frames(const FrameContext& context, std::span<const float> signal, std::size_t frames) {
  // Sized before the run, so each tile is copied to its own place by its first frame index. Tiles
  // may then arrive in any order, and need no lock as long as they do not overlap.
  std::vector<FrameResult> out(frames);
  analyze_frame_tiles(context, signal, [&](std::size_t first, std::span<const FrameResult> results) {
    std::copy(results.begin(), results.end(), out.begin() + static_cast<std::ptrdiff_t>(first));
  });
  return out;
}

TEST(AnalyzeFrames, SameResultsSequentialAndOnAnyPoolSize) {
  const auto noise = fixtures::white_noise(1.0, 22050, 11);
  // 15872 is 31 * 512, so the two lengths lie on either side of a hop boundary.
  for (const std::size_t samples : {std::size_t{15871}, std::size_t{15872}}) {
    SCOPED_TRACE(samples);
    const std::vector<float> signal(noise.begin(), noise.begin() + static_cast<std::ptrdiff_t>(samples));
    const std::vector<float> padded = core::spectrum::pad_signal(signal);
    const auto context = make_frame_context(cache_22050(), padded, true, true);
    const std::size_t frames = core::spectrum::frame_count(samples);
    std::vector<FrameResult> reference;
    for (std::size_t t = 0; t < frames; ++t) reference.push_back(analyze_frame(context, t));
    for (const std::size_t threads : {std::size_t{1}, std::size_t{8}}) {
      // The limit holds until the end of this loop pass. It must end there, because the smallest
      // limit alive wins and the 1 would otherwise also hold back the pass with 8.
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
      expect_same_frames(tiled_frames(context, signal, frames), reference);
    }
  }
}

}  // namespace
}  // namespace tymbra::analyze
