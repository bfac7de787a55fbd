#pragma once
#include <span>
#include <vector>

namespace tymbra::analyze::detail {

// A local maximum of a magnitude spectrum, refined by parabolic interpolation.
struct SpectralPeak {
  float frequency = 0.0f;  // Hz
  float amplitude = 0.0f;
};

// The strict local maxima of `magnitude` between 40 and 5000 Hz, strongest first (equal
// amplitudes keep bin order), at most 50. `bin_freqs` holds the ascending frequency of each bin.
std::vector<SpectralPeak> strongest_peaks(std::span<const float> magnitude, std::span<const float> bin_freqs);

}  // namespace tymbra::analyze::detail
