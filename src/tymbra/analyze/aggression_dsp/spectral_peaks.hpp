#pragma once
#include <cstddef>
#include <span>
#include <vector>

namespace tymbra::analyze::aggression_dsp {

// The spectral peaks of one frame, strongest first. Buffers are reused between frames.
struct PeakList {
  std::vector<float> freqs;
  std::vector<float> mags;
  std::vector<std::size_t> order;  // indices into freqs/mags, by magnitude, largest first
  std::vector<float> sorted_freqs;  // the kept peaks in `order`
  std::vector<float> sorted_mags;
};

// Strict local maxima of `mag` between 40 and 5000 Hz, refined by parabolic interpolation,
// then ordered by magnitude (ties keep bin order) and cut to the 50 strongest.
void find_spectral_peaks(std::span<const float> mag, std::span<const float> freqs, PeakList& peaks);

// Plomp-Levelt roughness (Sethares' parameters) over all pairs of the kept peaks, weighted by
// the products of their magnitudes, in [0, 1]; 0 with fewer than two peaks.
float peak_dissonance(const PeakList& peaks);

}  // namespace tymbra::analyze::aggression_dsp
