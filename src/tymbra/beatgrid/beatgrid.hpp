#pragma once
#include <cstddef>
#include <span>
#include <vector>

namespace tymbra::beatgrid {

// The beats that start bars of `beats_per_bar` beats: every beats_per_bar-th beat from the phase
// whose beats have the strongest onsets (envelope maximum within 2 indices before to 2 after).
// All beats when beats_per_bar <= 1; none without beats.
std::vector<std::size_t> detect_downbeats(std::span<const std::size_t> beats, std::span<const float> onset_envelope,
                                          std::size_t beats_per_bar);

// Regularity of the beat intervals in [0, 1]: 1 - (median absolute deviation / median interval).
// 0 for fewer than 3 beats.
float grid_stability(std::span<const std::size_t> beats);

// The median of at least one value (mean of the middle two for an even count; NaN sorts as equal).
float median(std::span<const float> values);

}  // namespace tymbra::beatgrid
