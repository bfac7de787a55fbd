#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace tymbra::fingerprint {

// The track's acoustic fingerprint: one 32-bit word per 1378-sample step at 11025 Hz, bit m
// set when the energy slope between bands m and m + 1 (of 33 between 300 and 2000 Hz) rose
// from one frame to the next. Frames run on the data-parallel pool; the words do not depend
// on its size. Never fails: too short a signal, a refused resampling or a frame whose transform
// fails gives no words.
std::vector<std::uint32_t> compute(std::span<const float> signal, std::uint32_t sample_rate);

}  // namespace tymbra::fingerprint
