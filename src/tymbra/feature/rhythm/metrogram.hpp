#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "tymbra/error/tymbra_error.hpp"
#include "tymbra/types/matrix.hpp"

namespace tymbra::feature::rhythm {

// Rows of a metrogram: beats per bar 2 to 7.
inline constexpr std::size_t kMetreRows = 6;

// For every window of `win_length` envelope values (hop 1), how strongly the envelope repeats
// every 2..7 beats beyond what the beat itself explains, the beat being the track's tempo as
// beat tracking estimates it: a 6 x (n - win_length + 1) matrix, row r for r + 2 beats per bar,
// each value at least 0 and each column with any evidence scaled to a largest value of 1. Uses
// `onset_envelope` when given, else the envelope of `signal`. Fails with InvalidParameter `y`
// without input and InsufficientData when the envelope is shorter than the window.
[[nodiscard]] std::expected<types::Matrix, error::TymbraError> metrogram(
    std::optional<std::span<const float>> signal, std::optional<std::span<const float>> onset_envelope,
    std::uint32_t sample_rate, std::size_t win_length);

// The beats per bar whose metrogram row has the largest mean ("{n}/4", earlier row on ties) and
// a confidence in [0, 1] from its margin over the next best row; ("4/4", 0) for an empty matrix
// or one without evidence (no row mean above 0).
std::pair<std::string, float> detect_time_signature(const types::Matrix& metrogram);

}  // namespace tymbra::feature::rhythm
