#pragma once
#include <cstdint>
#include <functional>
#include <span>

namespace tymbra::perceptual {

// Runs `signal` through the loudness K-weighting filter (a high shelf, then a high pass) designed
// for `sample_rate`, in single precision from a zero state, a block at a time: `visit` receives
// the filtered signal in consecutive blocks, in order, so no filtered copy of the whole signal
// is made. The blocks are only valid during the call.
void k_weight_blocks(std::span<const float> signal, std::uint32_t sample_rate,
                     const std::function<void(std::span<const float>)>& visit);

}  // namespace tymbra::perceptual
