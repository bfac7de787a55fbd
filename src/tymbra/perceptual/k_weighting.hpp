#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace tymbra::perceptual {

// The signal through the loudness K-weighting filter (a high shelf, then a high pass) designed
// for `sample_rate`, run in single precision from a zero state.
std::vector<float> k_weight(std::span<const float> signal, std::uint32_t sample_rate);

}  // namespace tymbra::perceptual
