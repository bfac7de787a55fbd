#pragma once
#include <array>

namespace tymbra::aggression {

// The 34 numbers the aggression verdict is computed from: how forceful, harsh, dissonant, loud
// and rhythmically driven a track sounds. q50/q90 are linear-interpolation quantiles of the
// per-frame series at 22050 Hz.
struct EvidenceSummary {
  float crest_median = 0.0f;       // q50 of the frame crest factor, dB
  float crest_p90 = 0.0f;          // q90 of the crest factor
  float dissonance_median = 0.0f;  // q50 of the evenly sampled roughness series
  float dissonance_p90 = 0.0f;     // q90 of the evenly sampled roughness series
  float mfcc0_mean = 0.0f;         // mean 0th cepstral coefficient
  float mfcc2_mean = 0.0f;         // mean 2nd cepstral coefficient
  std::array<float, 5> contrast_mean{};  // mean spectral contrast of five bands
  float centroid_mean = 0.0f;      // Hz
  float bandwidth_mean = 0.0f;     // Hz
  float tempo = 0.0f;              // BPM
  float onset_density = 0.0f;      // onsets per second
  float danceability = 0.0f;
  float grid_regularity = 0.0f;
  float dynamic_range_db = 0.0f;
  float energy = 0.0f;
  float high_band_ratio_median = 0.0f;
  float high_band_ratio_p90 = 0.0f;
  float high_band_flatness_median = 0.0f;
  float high_band_flux_p90 = 0.0f;
  float strong_onset_rate = 0.0f;         // strong onsets per second
  float strong_onset_interval_cv = 0.0f;
  float onset_strength_median = 0.0f;     // of the normalised onset strength
  float onset_strength_p90 = 0.0f;
  float loudness_spread = 0.0f;           // q90 / q10 of the frame RMS
  float peak_power_ratio_median = 0.0f;
  float window_drive = 0.0f;              // the four 20-second window summaries
  float window_harshness = 0.0f;
  float window_hot_fraction = 0.0f;
  float window_drive_harshness = 0.0f;
  float tonal_coverage = 0.0f;            // how tonal and active the track is, 0..1
};

}  // namespace tymbra::aggression
