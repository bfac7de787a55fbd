/*
 * Computes tempo confidence, valence, acousticness, vocal likelihood and beats per bar as pure
 * functions of summary values. tempo_consistency supplies one term of tempo_confidence; the others
 * stand alone.
 */
#include "tymbra/analyze/descriptor_formulas.hpp"

#include <charconv>
#include <cmath>

namespace tymbra::analyze {

float tempo_consistency(float bpm, std::size_t beat_count, float duration_sec) {
  // Written as negated comparisons so that NaN is rejected along with zero and negatives.
  if (!(duration_sec > 0.0f) || !(bpm > 0.0f)) return 0.0f;
  const float observed = static_cast<float>(beat_count) * 60.0f / duration_sec;
  if (!(observed > 0.0f)) return 0.0f;
  const float d = std::fabs(std::log2(bpm / observed));
  // An error of exactly one octave counts as agreement: 120 BPM against 10 beats in 10 s (60
  // observed) gives d = 1, z = 0 and the full 0.35. A tenth of an octave off leaves about 0.13.
  const float octave = std::fabs(d - 1.0f);
  const float z = octave < d ? octave : d;
  return 0.35f * std::exp(z / -0.1f);
}

float tempo_confidence(float s, float consistency, float onset_density) {
  // The terms reach at most 0.5, 0.35 and 0.15. A score of 1.2 yields 0.25, and density saturates
  // at 4 onsets per second.
  return clamp01(0.5f * s / (s + 1.2f) + consistency + 0.15f * std::min(1.0f, 0.25f * onset_density));
}

float valence_of(float bpm, std::string_view mode, float key_confidence, float centroid_mean) {
  // An uncertain key takes the midpoint between major and the rest.
  const float mode_term = key_confidence < 0.05f ? 0.225f : (mode == "major" ? 0.315f : 0.135f);
  return 0.3f * clamp01((bpm - 60.0f) / 120.0f) + mode_term + 0.25f * clamp01((centroid_mean - 1000.0f) / 3000.0f);
}

float acousticness_of(float flatness_mean, float rolloff_mean, float onset_density, float centroid_mean) {
  return clamp01(0.3f * (1.0f - clamp01(16.0f * flatness_mean)) +
                 0.3f * (1.0f - clamp01((rolloff_mean - 1800.0f) / 4000.0f)) +
                 0.2f * (1.0f - std::min(1.0f, onset_density / 5.2f)) +
                 0.2f * (1.0f - std::min(1.0f, std::max(0.0f, (centroid_mean - 1050.0f) / 2300.0f))));
}

float vocal_heuristic(float rms_mean, std::span<const float> contrast, float flatness_mean) {
  if (rms_mean < 1e-5f) return 0.0f;
  // Reads indices 2 to 4, so contrast needs at least five entries. A mean of 1.35 or less gives
  // the full 1, and 2.05 or more gives 0.
  const float p = (2.05f - (contrast[2] + contrast[3] + contrast[4]) / 3.0f) / 0.69999993f;
  const float q = (flatness_mean - 0.02f) / 0.05f;
  return std::min(1.0f, clamp01(p) + 0.15f * clamp01(q));
}

std::size_t beats_per_bar(const std::optional<std::string_view>& time_signature) {
  constexpr std::size_t kDefault = 4;
  if (!time_signature) return kDefault;
  std::string_view numerator = time_signature->substr(0, time_signature->find('/'));
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!numerator.empty() && space(numerator.front())) numerator.remove_prefix(1);
  while (!numerator.empty() && space(numerator.back())) numerator.remove_suffix(1);
  // from_chars does not accept a leading plus sign.
  if (!numerator.empty() && numerator.front() == '+') numerator.remove_prefix(1);
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(numerator.data(), numerator.data() + numerator.size(), value);
  // The whole numerator must parse: "3/4" gives 3, while "3x/4", "1/4" and an overflowing number
  // give 4.
  if (numerator.empty() || ec != std::errc() || end != numerator.data() + numerator.size() || value < 2) {
    return kDefault;
  }
  return value;
}

}  // namespace tymbra::analyze
