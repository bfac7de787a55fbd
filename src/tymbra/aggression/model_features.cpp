/*
 * Turns an evidence summary into the fixed-order feature array that the ranking model indexes.
 * Most measurements are divided by a reference span and clamped; drive and harshness are computed
 * first because later slots multiply them. Slot numbers are a contract: the linear weights, the
 * centres, the tree branches and the scorer all address features by position.
 */
#include "tymbra/aggression/model_features.hpp"

#include <cmath>

namespace tymbra::aggression {
namespace {

// NaN passes through these, so a non-finite summary member is caught by the scorer.
float clamp01(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }
float at_least(float x, float floor) { return x < floor ? floor : x; }

// Above-threshold activity of the onsets and of the frames' peaks.
float drive(const EvidenceSummary& s) {
  // The crest term is inverted, so a lower crest factor raises drive: onset strength 1, crest 5 dB
  // and 15 strong onsets a second give (0.5 + 0.75 + 1) / 3 = 0.75.
  return (clamp01(s.onset_strength_median / 2.0f) + (1.0f - clamp01(s.crest_median / 20.0f)) +
          clamp01(s.strong_onset_rate / 15.0f)) /
         3.0f;
}

float harshness(const EvidenceSummary& s) {
  return (clamp01(s.high_band_ratio_median / 0.35f) + clamp01(s.high_band_flatness_median) +
          (1.0f - clamp01(s.peak_power_ratio_median))) /
         3.0f;
}

}  // namespace

float tempo_position(float bpm) {
  // Without this guard the loops would not end for zero, a negative tempo or infinity, since
  // doubling or halving never brings those into range.
  if (!std::isfinite(bpm) || !(bpm > 0.0f)) return 0.0f;
  float t = bpm;
  while (t < 60.0f) t *= 2.0f;
  while (t >= 180.0f) t *= 0.5f;
  // 200 BPM folds to 100 and gives about 0.465; 180 itself folds to 90, so the result stays below
  // 1.
  return std::log2(t / 60.0f) / 1.5849625f;
}

ModelFeatures model_features(const EvidenceSummary& s) {
  const float d = drive(s);
  const float h = harshness(s);
  const float tension = clamp01(s.dissonance_p90 / 0.15f);
  ModelFeatures x{};
  x[0] = clamp01(s.crest_median / 20.0f);
  x[1] = clamp01(s.crest_p90 / 20.0f);
  x[2] = clamp01(s.dissonance_median / 0.15f);
  x[3] = tension;
  x[4] = 0.5f * std::tanh((s.mfcc0_mean + 180.0f) / 120.0f) + 0.5f;
  x[5] = 0.5f * std::tanh(s.mfcc2_mean / 30.0f) + 0.5f;
  for (std::size_t k = 0; k < 5; ++k) x[6 + k] = clamp01(s.contrast_mean[k] / 5.0f);
  x[11] = clamp01((s.centroid_mean - 500.0f) / 4500.0f);
  x[12] = clamp01((s.bandwidth_mean - 500.0f) / 3500.0f);
  x[13] = tempo_position(s.tempo);
  x[14] = clamp01(s.onset_density / 12.0f);
  x[15] = clamp01(s.danceability);
  x[16] = clamp01(s.grid_regularity);
  x[17] = clamp01(s.dynamic_range_db / 30.0f);
  x[18] = clamp01(s.energy);
  x[19] = clamp01(s.high_band_ratio_median / 0.35f);
  x[20] = clamp01(s.high_band_ratio_p90 / 0.35f);
  // The floor keeps the logarithm's argument at 1 or more; a flux of 10 gives ln 11, which the
  // divisor brings to 1.
  x[21] = clamp01(s.high_band_flatness_median);
  x[22] = clamp01(std::log(1.0f + at_least(s.high_band_flux_p90, 0.0f)) / 2.3978953f);
  x[23] = d;
  x[24] = d * h;
  x[25] = d * tension;
  x[26] = h;
  x[27] = (1.0f - h) * clamp01(s.danceability) * clamp01(s.grid_regularity);
  x[28] = tension;
  x[29] = clamp01(s.strong_onset_rate / 15.0f);
  x[30] = clamp01(s.strong_onset_interval_cv / 2.0f);
  x[31] = clamp01(s.onset_strength_median / 2.0f);
  // A spread of 1 or less gives 0, a tenfold spread gives 1.
  x[32] = clamp01(s.onset_strength_p90 / 4.0f);
  x[33] = clamp01(std::log10(at_least(s.loudness_spread, 1.0f)));
  x[34] = clamp01(s.peak_power_ratio_median);
  x[35] = clamp01(s.window_drive);
  x[36] = clamp01(s.window_harshness);
  x[37] = clamp01(s.window_hot_fraction);
  x[38] = clamp01(s.window_drive_harshness);
  return x;
}

}  // namespace tymbra::aggression
