#pragma once
#include <cstdint>
#include <span>
#include <utility>

namespace tymbra::analyze {

// Seconds of silence before the first and after the last run of (up to) three sounding frames
// (RMS >= 0.001) of a frame RMS series at `sample_rate`; each at most the whole duration.
std::pair<float, float> silence_offsets(std::span<const float> rms, std::uint32_t sample_rate);

}  // namespace tymbra::analyze
