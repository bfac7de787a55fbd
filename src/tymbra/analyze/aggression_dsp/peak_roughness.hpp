#pragma once
#include <span>

#include "tymbra/analyze/detail/spectral_peaks.hpp"

namespace tymbra::analyze::aggression_dsp {

// Plomp-Levelt roughness (Sethares' parameters) over all pairs of `peaks`, weighted by the
// products of their amplitudes, in [0, 1]; 0 with fewer than two peaks. Reads the first 64
// peaks at most (strongest_peaks gives 50).
float peak_roughness(std::span<const detail::SpectralPeak> peaks);

}  // namespace tymbra::analyze::aggression_dsp
