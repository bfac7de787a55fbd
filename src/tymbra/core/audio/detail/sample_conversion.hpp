#pragma once
#include <span>
#include <vector>

struct AVFrame;

namespace tymbra::core::audio::detail {

// Appends the frame's samples to `out` as interleaved floats in the usual scale (integers
// divided by 2^(bits-1), 8-bit data re-centred first). False for a sample format it does not know.
bool append_interleaved(const AVFrame& frame, std::vector<float>& out);

// The frame's channel planes when it holds planar floats (as MP3 and AAC decoders give them),
// which need no conversion; empty otherwise. Valid while the frame holds its data.
std::span<const float* const> float_planes(const AVFrame& frame);

}  // namespace tymbra::core::audio::detail
