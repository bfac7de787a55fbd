#pragma once
#include <vector>

struct AVFrame;

namespace tymbra::core::audio::detail {

// Appends the frame's samples to `out` as interleaved floats in the usual scale (integers
// divided by 2^(bits-1), 8-bit data re-centred first). False for a sample format it does not know.
bool append_interleaved(const AVFrame& frame, std::vector<float>& out);

}  // namespace tymbra::core::audio::detail
