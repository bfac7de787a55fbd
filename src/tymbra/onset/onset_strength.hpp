#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "tymbra/error/tymbra_error.hpp"
#include "tymbra/types/matrix.hpp"

namespace tymbra::onset {

// The onset envelope of a mono signal: for T = floor(n/512) + 1 >= 2 frames, T + 2 values,
// three leading zeros and then, at index i + 3, the mean over the 128 mel bands of the positive
// dB rise from frame i to frame i + 1 (frames of core/spectrum/frames.hpp). A signal shorter than
// 512 samples gives [0]. Envelope index i stands for the time i * 512 / sample_rate seconds.
// Fails with InvalidParameter `y/S` when no signal is given.
[[nodiscard]] std::expected<std::vector<float>, error::TymbraError> onset_strength(
    std::optional<std::span<const float>> signal, std::uint32_t sample_rate);

// The envelope from a 128 x T mel decibel matrix: [0, 0, 0, d[0], ..., d[T-2]] (three zeros for
// T = 1), d[t] = sum over bands of max(0, S[m][t+1] - S[m][t]) / 128, NaN rises counting as 0.
std::vector<float> envelope_from_mel_db(const types::Matrix& mel_db);

// A copy of `onset_envelope` when given, else onset_strength(signal); InvalidParameter `y` with
// `missing_reason` when neither is given. The shared input rule of the envelope consumers.
[[nodiscard]] std::expected<std::vector<float>, error::TymbraError> given_or_computed_envelope(
    std::optional<std::span<const float>> signal, std::optional<std::span<const float>> onset_envelope,
    std::uint32_t sample_rate, const char* missing_reason);

}  // namespace tymbra::onset
