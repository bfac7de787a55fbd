/*
 * Clears the optional members of an assembled analysis whose feature the configuration does not
 * emit. Each test covers one member or a group that belongs together, and members not named here
 * keep their values. Clearing an absent member does nothing, so it does not matter which
 * descriptors were computed.
 */
#include "tymbra/analyze/suppress_internal_embedding.hpp"

#include "tymbra/analyze/analysis_config.hpp"
#include "tymbra/analyze/track_analysis.hpp"

namespace tymbra::analyze {

void suppress_internal_embedding_components(TrackAnalysis& a, const AnalysisConfig& config) {
  const auto dropped = [&](const char* feature) { return !emits(config, feature); };
  if (dropped("bandwidth")) a.spectral_bandwidth_mean.reset();
  if (dropped("rolloff")) a.spectral_rolloff_mean.reset();
  if (dropped("flatness")) a.spectral_flatness_mean.reset();
  if (dropped("contrast")) a.spectral_contrast_mean.reset();
  if (dropped("mfcc")) a.mfcc_mean.reset();
  if (dropped("chroma")) a.chroma_mean.reset();
  if (dropped("chords")) {
    a.chord_sequence.reset();
    a.chord_events.reset();
    a.chord_change_rate.reset();
    a.predominant_chord.reset();
  }
  if (dropped("dissonance")) a.dissonance.reset();
  if (dropped("energy")) a.energy.reset();
  if (dropped("danceability")) a.danceability.reset();
  // The three key members share one test and go together. When key is emitted and valence is not,
  // they stay and only valence is cleared below.
  if (dropped("key") && dropped("valence")) {
    a.key.reset();
    a.key_confidence.reset();
    a.key_camelot.reset();
  }
  if (dropped("valence")) a.valence.reset();
}

}  // namespace tymbra::analyze
