#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tymbra::beat {

// Instantaneous tempo in BPM for each gap between consecutive beats (envelope indices at a hop
// of 512 samples); with 6 or more beats every value but the first two and last two is replaced
// by the median of the five raw values around it. Fewer than 2 beats give an empty curve.
std::vector<float> tempo_curve(std::span<const std::size_t> beats, std::uint32_t sample_rate);

// Population standard deviation over mean of the curve; 0 when empty or the mean is <= 0.
float tempo_variability(std::span<const float> curve);

}  // namespace tymbra::beat
