#pragma once
#include <cstddef>

#include "tymbra/types/matrix.hpp"

namespace tymbra::filters {

// Number of bands of the mel filter bank.
inline constexpr std::size_t kMelBands = 128;

// Hz to mel and back on the Slaney scale (linear below 1000 Hz, logarithmic above).
float hz_to_mel(float hz);
float mel_to_hz(float mel);

// The bank of 128 area-normalised triangular filters on the Slaney mel scale from 0 Hz to
// `fmax` (half the sample rate when fmax <= 0), as a 128 x (n_fft/2 + 1) matrix: row m holds
// band m's weight for every FFT bin. Apply it through its sparse rows (sparse_row.hpp).
types::Matrix mel(float sample_rate, std::size_t n_fft, float fmax);

}  // namespace tymbra::filters
