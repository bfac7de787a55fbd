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

// For every window of `win_length` envelope values (hop 1), the evidence for bar lines every
// 2..7 beats that no shorter bar explains, the beat being the track's tempo as beat tracking
// estimates it: a 6 x (n - win_length + 1) matrix, row r for r + 2 beats per bar, each value the
// mean power of that bar's own spectral lines above the mean of the envelope's periodicities,
// as a fraction of the beat line's power (negative: less than the mean; 0 in a window without a
// beat line). Uses `onset_envelope` when given, else the envelope of `signal`. Fails with
// InvalidParameter `y` without input and InsufficientData when the envelope is shorter than the
// window.
[[nodiscard]] std::expected<types::Matrix, error::TymbraError> metrogram(
    std::optional<std::span<const float>> signal, std::optional<std::span<const float>> onset_envelope,
    std::uint32_t sample_rate, std::size_t win_length);

// metrogram of `onset_envelope` with the beat tempo given: `bpm_raw`, the estimate before folding
// that beat tracking makes of that same envelope at `sample_rate`, which it then need not make
// again. Fails with InsufficientData when the envelope is shorter than the window.
[[nodiscard]] std::expected<types::Matrix, error::TymbraError> metrogram_at_tempo(std::span<const float> onset_envelope,
                                                                                 std::uint32_t sample_rate,
                                                                                 std::size_t win_length, float bpm_raw);

// The beats per bar ("{n}/4") of a metrogram: each bar length scores the mean evidence of all
// its bar lines (those of its divisors included), the shorter bar winning scores within 15 % of
// the best, and a bar whose multiple has accents of its own becoming that multiple (4/4 over a
// half-bar pulse). The confidence in [0, 1] grows with the evidence and with the margin over the
// bars that neither divide nor are multiples of the chosen one. ("4/4", 0) for an empty matrix,
// or one whose evidence is too weak for any bar accent.
std::pair<std::string, float> detect_time_signature(const types::Matrix& metrogram);

}  // namespace tymbra::feature::rhythm
