#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

// The pipeline's own descriptor formulas.
namespace tymbra::analyze {

inline float clamp01(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

// How far the tracked tempo agrees with the beat count (0 .. 0.35); 0 without beats or tempo.
float tempo_consistency(float bpm, std::size_t beat_count, float duration_sec);
// The tempo confidence from the first candidate's score, the consistency term and the density.
float tempo_confidence(float first_score, float consistency, float onset_density);
// Musical positiveness from the tempo, the key's mode and confidence and the brightness.
float valence_of(float bpm, std::string_view mode, float key_confidence, float centroid_mean);
float acousticness_of(float flatness_mean, float rolloff_mean, float onset_density, float centroid_mean);
// Vocal likelihood from the mean contrast of bands 2..4 and the flatness; 0 for near silence.
float vocal_heuristic(float rms_mean, std::span<const float> contrast_mean, float flatness_mean);
// The beats per bar a time signature names ("7/8" gives 7), 4 when unreadable or below 2.
std::size_t beats_per_bar(const std::optional<std::string_view>& time_signature);

}  // namespace tymbra::analyze
