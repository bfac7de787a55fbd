/*
 * Adds bell curves around 120 BPM and 4 onsets per second to beat regularity, then squashes the
 * sum through a logistic curve.
 */
#include "tymbra/perceptual/danceability.hpp"

#include <algorithm>
#include <cmath>

#include "tymbra/perceptual/beat_intervals.hpp"

namespace tymbra::perceptual {
namespace {

// 0.4 for perfectly even beats, falling to 0 as the intervals' coefficient of variation reaches 1.
float beat_regularity(std::span<const std::size_t> beats) {
  const auto cv = beat_interval_variation(beats);
  // Too few beats to judge count like wholly irregular ones.
  return cv ? 0.4f * (1.0f - std::min(1.0f, std::max(0.0f, *cv))) : 0.0f;
}

}  // namespace

float danceability_heuristic(std::span<const std::size_t> beats, float bpm, float onset_density) {
  const float tempo_z = (bpm - 120.0f) / 30.0f;
  const float tempo = std::exp(-0.5f * tempo_z * tempo_z);
  const float onset_z = (onset_density - 4.0f) * 0.5f;
  const float onsets = std::exp(-0.5f * onset_z * onset_z);
  // The three terms peak at 0.25 + 0.35 + 0.4 = 1, so z is at most 0.196 and the result about
  // 0.92.
  const float z = 0.25f * onsets + 0.35f * tempo + beat_regularity(beats) - 0.804f;
  return std::min(1.0f, 1.0f / (1.0f + std::exp(-12.3f * z)));
}

}  // namespace tymbra::perceptual
