#pragma once
#include <array>
#include <cstddef>
#include <utility>

namespace tymbra::fingerprint {

// Number of log-spaced bands between 300 and 2000 Hz; 32 neighbouring pairs give 32 bits.
inline constexpr std::size_t kBands = 33;

// Half-open FFT bin ranges [lo, hi) of the bands, lowest first, for 2048-point frames at 11025 Hz.
using BandTable = std::array<std::pair<std::size_t, std::size_t>, kBands>;
BandTable band_table();

}  // namespace tymbra::fingerprint
