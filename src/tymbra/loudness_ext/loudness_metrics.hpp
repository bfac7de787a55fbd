#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace tymbra::loudness_ext {

// Short-term and momentary loudness of a track.
struct LoudnessMetrics {
  std::vector<float> curve;        // LUFS of seconds k..k+3, one value per second
  float momentary_max_db = -70.0f;  // largest loudness of 0.4 s windows every 0.1 s, LUFS
  float range_lu = 0.0f;           // loudness range of the gated curve, LU
};

// True peak in dBFS from 4-times oversampling (three interpolated phases between samples);
// -70 for an empty signal or a peak of at most 1e-12. Pure.
float true_peak_db(std::span<const float> signal);

// The short-term curve, momentary maximum and loudness range of the K-weighted signal. An
// empty signal gives an empty curve, -70 and 0. Pure.
LoudnessMetrics loudness_metrics(std::span<const float> signal, std::uint32_t sample_rate);

// The loudness range of a short-term curve: absolute gate at -70, relative gate 20 LU below
// the integrated level, then the spread between the 10th and 95th percentiles (0 with fewer
// than two gated values).
float loudness_range_lu(std::span<const float> curve);

}  // namespace tymbra::loudness_ext
