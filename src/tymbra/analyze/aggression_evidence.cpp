/*
 * Joins the descriptors already held by a track analysis with the figures condensed from the frame
 * series into one evidence summary.
 */
#include "tymbra/analyze/aggression_evidence.hpp"

#include "tymbra/analyze/aggression_dsp/aggression_stats.hpp"
#include "tymbra/analyze/aggression_dsp/evidence_series.hpp"
#include "tymbra/analyze/frame_series.hpp"
#include "tymbra/analyze/track_analysis.hpp"

namespace tymbra::analyze {

aggression::EvidenceSummary pipeline_evidence(const PipelineEvidenceInputs& in, const TrackAnalysis& a) {
  aggression::EvidenceSummary out;
  const auto& mfcc = *a.mfcc_mean;
  const auto& contrast = *a.spectral_contrast_mean;
  out.mfcc0_mean = mfcc[0];
  out.mfcc2_mean = mfcc[2];
  for (std::size_t k = 0; k < out.contrast_mean.size(); ++k) out.contrast_mean[k] = contrast[k];
  out.centroid_mean = a.spectral_centroid_mean;
  out.bandwidth_mean = in.bandwidth_mean;
  out.tempo = a.bpm;
  out.onset_density = a.onset_density;
  // An absent danceability, like an absent energy below, enters the evidence as 0.
  out.danceability = a.danceability.value_or(0.0f);
  out.grid_regularity = aggression_dsp::aggression_grid_regularity(a.beats);
  out.dynamic_range_db = a.dynamic_range_db;
  out.energy = a.energy.value_or(0.0f);
  const AggressionSeries& s = in.series;
  // The members are matched by position, and the first eight are all float spans, so two swapped
  // arguments would still compile. Their order has to follow the declaration of EvidenceSeries.
  aggression_dsp::fill_series_evidence(
      aggression_dsp::EvidenceSeries{in.onset_envelope, in.rms, s.crest_db, s.dissonance, s.high_band_ratio,
                                     s.high_band_flatness, s.high_band_power, s.peak_power_ratio,
                                     aggression_dsp::signal_level(in.signal), a.duration_sec, in.sample_rate},
      out);
  return out;
}

}  // namespace tymbra::analyze
