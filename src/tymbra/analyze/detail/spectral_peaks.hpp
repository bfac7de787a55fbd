#pragma once
#include <array>
#include <cstddef>
#include <span>

namespace tymbra::analyze::detail {

// A local maximum of a magnitude spectrum, refined by parabolic interpolation.
struct SpectralPeak {
  float frequency = 0.0f;  // Hz
  float amplitude = 0.0f;
};

inline constexpr std::size_t kMostSpectralPeaks = 50;
using PeakBuffer = std::array<SpectralPeak, kMostSpectralPeaks>;

// The strict local maxima of `magnitude` between 40 and 5000 Hz, the 50 strongest of them (of
// equal amplitudes the lower bins), in bin order, written to the front of `peaks`: the part
// written. `bin_freqs` holds the ascending frequency of each bin.
std::span<const SpectralPeak> strongest_peaks(std::span<const float> magnitude, std::span<const float> bin_freqs,
                                              PeakBuffer& peaks);

}  // namespace tymbra::analyze::detail
