#pragma once
#include <cstdint>
#include <span>

namespace tymbra::perceptual {

// The level that stands for no measurable loudness, in LUFS or dB.
inline constexpr float kSilenceLevel = -70.0f;

// Loudness of the whole signal in LUFS: the K-weighted mean square over all samples, without
// gating; kSilenceLevel for an empty or digitally silent signal. Pure.
float loudness_lufs(std::span<const float> signal, std::uint32_t sample_rate);

}  // namespace tymbra::perceptual
