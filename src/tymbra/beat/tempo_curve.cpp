/*
 * Converts beat positions to one tempo per gap, damps isolated outliers with a five-wide median,
 * and reports a curve's spread relative to its mean.
 */
#include "tymbra/beat/tempo_curve.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace tymbra::beat {
namespace {
constexpr std::size_t kMedianRadius = 2;
}

std::vector<float> tempo_curve(std::span<const std::size_t> beats, std::uint32_t sample_rate) {
  if (beats.size() < 2) return {};
  std::vector<float> raw(beats.size() - 1);
  const float rate = static_cast<float>(sample_rate);
  for (std::size_t i = 0; i + 1 < beats.size(); ++i) {
    // Converting before subtracting lets a backward step come out negative instead of wrapping as
    // unsigned; the next line maps it to 0. At 44100 Hz, a gap of 43 indices lasts about 0.499 s,
    // or 120.2 BPM.
    const float seconds = (static_cast<float>(beats[i + 1]) - static_cast<float>(beats[i])) * 512.0f / rate;
    raw[i] = seconds > 0.0f ? 60.0f / seconds : 0.0f;
  }
  if (raw.size() < 2 * kMedianRadius + 1) return raw;
  std::vector<float> smoothed = raw;
  // Windows read from raw, so a median already written never feeds the next one.
  for (std::size_t j = kMedianRadius; j + kMedianRadius < raw.size(); ++j) {
    std::array<float, 2 * kMedianRadius + 1> window;
    std::copy_n(raw.begin() + static_cast<std::ptrdiff_t>(j - kMedianRadius), window.size(), window.begin());
    std::nth_element(window.begin(), window.begin() + kMedianRadius, window.end());
    smoothed[j] = window[kMedianRadius];
  }
  return smoothed;
}

float tempo_variability(std::span<const float> curve) {
  if (curve.empty()) return 0.0f;
  const float n = static_cast<float>(curve.size());
  float sum = 0.0f;
  for (const float v : curve) sum += v;
  const float mean = sum / n;
  if (mean <= 0.0f) return 0.0f;
  float squares = 0.0f;
  for (const float v : curve) squares += (v - mean) * (v - mean);
  return std::sqrt(squares / n) / mean;
}

}  // namespace tymbra::beat
