#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tymbra/perceptual/k_weighting.hpp"
#include "tymbra/perceptual/loudness.hpp"

namespace tymbra::loudness_ext {

// Short-term and momentary loudness of a track.
struct LoudnessMetrics {
  std::vector<float> curve;        // LUFS of seconds k..k+3, one value per second
  float momentary_max_db = -70.0f;  // largest loudness of 0.4 s windows every 0.1 s, LUFS
  float range_lu = 0.0f;           // loudness range of the gated curve, LU
};

// The loudness measures of a file over all its channels, as BS.1770 takes them: every loudness
// from the sum of the channels' K-weighted mean squares (each channel weighted 1), the true peak
// the largest of the channels' true peaks.
struct ChannelLoudness {
  float loudness_lufs = perceptual::kSilenceLevel;  // the whole file, ungated
  float true_peak_db = perceptual::kSilenceLevel;
  LoudnessMetrics metrics;
};

// The true peak of one channel fed in consecutive stretches: 4-times oversampling (three
// interpolated phases between samples), the channel's ends repeating its edge samples.
class TruePeak {
 public:
  void add(std::span<const float> samples);
  // The peak in dBFS of everything added; -70 for nothing or a peak of at most 1e-12.
  float finish();

 private:
  // The last samples added, at most 11: what the next positions' interpolations read first.
  std::vector<float> pending_;
  float peak_ = 0.0f;
};

// Measures interleaved audio fed in consecutive chunks, so that a file's channels are never held
// whole: K-weighting, energy sums in double precision and true peaks, per channel.
class ChannelMeter {
 public:
  ChannelMeter(std::uint32_t sample_rate, std::uint32_t channels);
  // Adds the complete frames of `interleaved`; a trailing partial frame is dropped.
  void add(std::span<const float> interleaved);
  // Adds `frames` frames held as one plane per channel (as many planes as channels).
  void add_planar(std::span<const float* const> planes, std::size_t frames);
  // The measures of everything added (an empty file: an empty curve, -70 and 0). The meter is
  // spent.
  ChannelLoudness finish();

 private:
  void measure(std::size_t n);
  double add_squares(std::size_t from, std::size_t n, double sum);

  std::uint32_t sample_rate_;
  std::uint32_t channels_;
  std::vector<perceptual::KWeighting> filters_;  // one channel, or more than two
  std::optional<perceptual::PairSquares> pair_;  // two channels
  std::vector<TruePeak> peaks_;
  // The running sum of the frames' K-weighted squares, kept only where a loudness window starts
  // or ends.
  perceptual::RunningSquares sums_;
  std::vector<const float*> planes_;  // the block being measured, one pointer per channel
  std::vector<float> block_;          // an interleaved block taken apart, one channel after another
  std::vector<float> scratch_;        // the K-weighted samples of more than two channels
};

// The measures of a mono signal. Pure.
ChannelLoudness measure_mono(std::span<const float> signal, std::uint32_t sample_rate);

// True peak in dBFS of a mono signal; -70 for an empty signal or a peak of at most 1e-12. Pure.
float true_peak_db(std::span<const float> signal);

// The short-term curve, momentary maximum and loudness range of the K-weighted signal. An
// empty signal gives an empty curve, -70 and 0. Pure.
LoudnessMetrics loudness_metrics(std::span<const float> signal, std::uint32_t sample_rate);

// The loudness range of a short-term curve: absolute gate at -70, relative gate 20 LU below
// the integrated level, then the spread between the 10th and 95th percentiles (0 with fewer
// than two gated values).
float loudness_range_lu(std::span<const float> curve);

}  // namespace tymbra::loudness_ext
