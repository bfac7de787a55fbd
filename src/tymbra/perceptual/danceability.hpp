#pragma once
#include <cstddef>
#include <span>

namespace tymbra::perceptual {

// How danceable a track is, in [0, 1], from the regularity of its beats (frame indices,
// ascending), its tempo in BPM and its onset density (onsets per second). Never fails.
float danceability_heuristic(std::span<const std::size_t> beats, float bpm, float onset_density);

}  // namespace tymbra::perceptual
