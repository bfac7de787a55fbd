#pragma once

namespace tymbra::perceptual {

// Perceived energy in (0, 1) from the mean frame RMS, the mean spectral centroid (Hz), the
// onset density (onsets per second) and the mean spectral bandwidth (Hz; 0 when unknown).
// The one formula behind a track's energy, the arousal of its mood and the energy of its
// structural windows.
float energy_score(float rms_mean, float centroid_mean, float onset_density, float bandwidth_mean);

}  // namespace tymbra::perceptual
