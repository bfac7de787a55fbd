/*
 * Turns summary descriptors into terms between 0 and 1, then blends them into four independent
 * scores. The weights of each score add up to 1, so raising one means lowering another.
 */
#include "tymbra/mood/mood_scores.hpp"

#include <algorithm>

#include "tymbra/perceptual/danceability.hpp"
#include "tymbra/perceptual/energy_score.hpp"

namespace tymbra::mood {
namespace {

// NaN becomes 0, because std::max keeps its first argument when the comparison fails.
float clamp01(float x) { return std::min(1.0f, std::max(0.0f, x)); }

// 1 for a confident major key, 0 for a confident minor one, 0.5 when the mode is unknown.
float mode_value(const std::optional<perceptual::KeyEstimate>& key) {
  // The negated test also sends a NaN confidence to 0.5.
  if (!key || !(key->confidence >= 0.05f)) return 0.5f;
  return key->mode == "major" ? 1.0f : 0.0f;
}

}  // namespace

MoodScores mood_scores(const MoodInputs& in) {
  const float m = mode_value(in.key);
  const float arousal =
      perceptual::energy_score(in.rms_mean, in.spectral_centroid_mean, in.onset_density, in.spectral_bandwidth_mean);
  // 60 BPM gives 0, 120 gives 0.5, 180 and above give 1.
  const float tempo = clamp01((in.bpm - 60.0f) / 120.0f);
  const float activity = clamp01(in.onset_density / 8.0f);
  const float brightness = clamp01((in.spectral_centroid_mean - 1000.0f) / 3000.0f);
  const float compression = clamp01(1.0f - in.dynamic_range_db / 20.0f);
  // Already carries its weight of 0.2; without a dissonance value, aggressive can reach at most
  // 0.8.
  const float roughness = in.dissonance ? 0.2f * clamp01(*in.dissonance) : 0.0f;
  const float dance = perceptual::danceability_heuristic(in.beats, in.bpm, in.onset_density);
  MoodScores scores;
  scores.happy = clamp01(0.35f * m + 0.25f * tempo + 0.2f * brightness + 0.2f * dance);
  scores.aggressive = clamp01(0.35f * arousal + 0.3f * activity + roughness + 0.15f * (1.0f - m));
  scores.relaxed =
      clamp01(0.3f * (1.0f - arousal) + 0.25f * (1.0f - tempo) + 0.25f * (1.0f - activity) + 0.2f * compression);
  scores.sad = clamp01(0.25f * (1.0f - tempo) + 0.35f * (1.0f - m) + 0.2f * (1.0f - brightness) + 0.2f * (1.0f - arousal));
  return scores;
}

}  // namespace tymbra::mood
