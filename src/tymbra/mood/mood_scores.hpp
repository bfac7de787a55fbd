#pragma once
#include <cstddef>
#include <optional>
#include <span>

#include "tymbra/perceptual/key.hpp"

namespace tymbra::mood {

// Four mood scores, each in [0, 1].
struct MoodScores {
  float happy = 0.0f;
  float aggressive = 0.0f;
  float relaxed = 0.0f;
  float sad = 0.0f;
};

// The summary descriptors the mood heuristic reads.
struct MoodInputs {
  std::optional<perceptual::KeyEstimate> key;
  std::span<const std::size_t> beats;  // frame indices, ascending
  float bpm = 0.0f;
  float rms_mean = 0.0f;
  float spectral_centroid_mean = 0.0f;  // Hz
  float onset_density = 0.0f;           // onsets per second
  float spectral_bandwidth_mean = 0.0f;  // Hz; 0 without the extended descriptors
  std::optional<float> dissonance;
  float dynamic_range_db = 0.0f;
};

// Hand-tuned mood scores from the key's mode, tempo, loudness, brightness, activity,
// roughness, dynamics and danceability. Never fails.
MoodScores mood_scores(const MoodInputs& inputs);

}  // namespace tymbra::mood
