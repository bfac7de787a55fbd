/*
 * Fills one TrackAnalysis from the measurements of a track, step by step, with the record itself
 * carrying values from one step to the next. Loudness, frame statistics and beats go in first,
 * because the aggression evidence, the tempo confidence and the near-silence rule read them back.
 * The near-silence rule then overrides what earlier steps wrote, and the model outputs come last.
 * A failure of the aggression scorer or of a model discards the whole record.
 */
#include "tymbra/analyze/descriptor_assembly.hpp"

#include <algorithm>
#include <cmath>

#include "tymbra/aggression/score_evidence.hpp"
#include "tymbra/analyze/aggression_evidence.hpp"
#include "tymbra/analyze/analysis_cache.hpp"
#include "tymbra/analyze/analysis_config.hpp"
#include "tymbra/analyze/descriptor_formulas.hpp"
#include "tymbra/analyze/detail/descriptor_steps.hpp"
#include "tymbra/analyze/dynamic_range.hpp"
#include "tymbra/analyze/frame_series.hpp"
#include "tymbra/analyze/track_analysis.hpp"
#include "tymbra/beat/beat_track.hpp"
#include "tymbra/dsp/row_totals.hpp"
#include "tymbra/genre/genre_model.hpp"
#include "tymbra/loudness_ext/loudness_metrics.hpp"
#include "tymbra/perceptual/loudness.hpp"
#include "tymbra/vocal_model/vocalness_model.hpp"

namespace tymbra::analyze {

using detail::add_late_descriptors;
using detail::add_model_outputs;
using detail::add_rhythm_descriptors;
using detail::add_tonal_descriptors;

namespace {

// Below this loudness (LUFS) a track is near-silence, whatever its spectrum says: hiss at -88
// LUFS has the spectral shape of loud noise and would read as energetic music with a tempo and
// a key.
constexpr float kNearSilenceLufs = -60.0f;

// An empty series gives 0, because the divisor is at least 1.
float mean_of(std::span<const float> v) {
  float sum = 0.0f;
  for (const float x : v) sum += x;
  return sum / static_cast<float>(std::max<std::size_t>(v.size(), 1));
}

void add_loudness(const AssemblyInputs& in, TrackAnalysis& a) {
  const bool wanted = wants(in.config, "loudness");
  // With no file measures and no request for the loudness feature, just the single loudness value
  // is computed. It is needed even then, since quiet_near_silence tests it.
  if (!in.file_loudness && !wanted) {
    a.loudness_lufs = perceptual::loudness_lufs(in.signal, in.sample_rate);
    return;
  }
  // A copy of the caller's measures, so moving the curve out below leaves the borrowed original
  // intact.
  loudness_ext::ChannelLoudness measured =
      in.file_loudness ? *in.file_loudness : loudness_ext::measure_mono(in.signal, in.sample_rate);
  a.loudness_lufs = measured.loudness_lufs;
  if (!wanted) return;
  a.true_peak_db = measured.true_peak_db;
  a.loudness_curve = std::move(measured.metrics.curve);
  a.loudness_momentary_max_db = measured.metrics.momentary_max_db;
  a.loudness_range_lu = measured.metrics.range_lu;
  // The gain that brings the track to -18 LUFS: a track at -10 LUFS gets -8 dB, one at -23 LUFS
  // gets +5 dB.
  a.replaygain_db = -18.0f - a.loudness_lufs;
}

void add_extended_aggregates(const AssemblyInputs& in, TrackAnalysis& a) {
  const std::size_t t_count = in.frames.frames();
  const auto n = static_cast<float>(t_count);
  // The mean of each coefficient over the frames is the coefficient of the mean frame.
  const std::vector<double> bands = dsp::row_totals(in.mel_db);
  std::vector<float> mfcc(in.tables.dct.rows);
  for (std::size_t c = 0; c < mfcc.size(); ++c) {
    mfcc[c] = static_cast<float>(dsp::weighted_total(in.tables.dct.row(c), bands) / static_cast<double>(t_count));
  }
  std::vector<float> chroma(kChromaBins, 0.0f);
  for (std::size_t t = 0; t < t_count; ++t) {
    // Each frame is scaled by its own largest bin, so loud frames weigh no more than quiet ones. A
    // frame whose bins are all zero adds nothing, which also avoids a division by zero, but it
    // still counts in n: a bin that peaks in one frame and is silent in the other averages 0.5.
    float largest = 0.0f;
    for (std::size_t c = 0; c < kChromaBins; ++c) largest = std::max(largest, in.frames.chroma.at(c, t));
    for (std::size_t c = 0; c < kChromaBins && largest > 0.0f; ++c) chroma[c] += in.frames.chroma.at(c, t) / largest;
  }
  for (float& c : chroma) c /= n;
  std::vector<float> contrast(in.frames.contrast_sum.begin(), in.frames.contrast_sum.end());
  for (float& c : contrast) c /= n;
  a.mfcc_mean = std::move(mfcc);
  a.chroma_mean = std::move(chroma);
  a.spectral_contrast_mean = std::move(contrast);
}

void add_frame_statistics(const AssemblyInputs& in, TrackAnalysis& a) {
  const auto& rms = in.frames.rms;
  a.rms_mean = mean_of(rms);
  a.rms_max = 0.0f;
  for (const float v : rms) a.rms_max = std::max(a.rms_max, v);
  a.dynamic_range_db = frame_dynamic_range_db(rms);
  a.spectral_centroid_mean = mean_of(in.frames.centroid);
  // Must be set before add_beats, which divides by it, and before the tempo confidence is
  // computed.
  a.duration_sec = static_cast<float>(in.signal.size()) / static_cast<float>(in.sample_rate);
  // Without the extended stage the bandwidth mean stays absent, and add_aggression then reads it
  // as 0.
  if (!in.extended) return;
  a.spectral_bandwidth_mean = mean_of(in.frames.bandwidth);
  a.spectral_rolloff_mean = mean_of(in.frames.rolloff);
  a.spectral_flatness_mean = mean_of(in.frames.flatness);
}

void add_beats(const AssemblyInputs& in, TrackAnalysis& a) {
  a.bpm = in.beats.bpm;
  a.bpm_raw = in.beats.bpm_raw;
  a.bpm_candidates = in.beats.bpm_candidates;
  a.beats = in.beats.beats;
  a.onset_frames = in.onsets;
  a.zero_crossing_rate = in.zero_crossing_rate;
  // Onsets per second: 20 onsets in 10 s give 2. The tempo confidence uses this value later.
  a.onset_density = static_cast<float>(a.onset_frames.size()) / a.duration_sec;
}

// Takes the partly filled record as evidence too, so it has to run after the frame statistics and
// the beats. The component values are written even when the score is unavailable and left absent.
std::expected<void, error::TymbraError> add_aggression(const AssemblyInputs& in, TrackAnalysis& a) {
  const auto summary = pipeline_evidence(
      PipelineEvidenceInputs{*in.frames.aggression, in.onset_envelope, in.frames.rms, in.signal, in.sample_rate,
                             a.spectral_bandwidth_mean.value_or(0.0f)},
      a);
  auto scores = aggression::score_evidence(summary);
  if (!scores) return std::unexpected(scores.error());
  if (scores->available) a.aggression_score = scores->score;
  a.aggression_confidence = scores->confidence;
  a.aggression_forcefulness = scores->forcefulness;
  a.aggression_harshness = scores->harshness;
  a.aggression_tension = scores->tension;
  a.aggression_rhythm = scores->rhythm;
  return {};
}

// A near-silent track has no energy, the lowest energy level, and no tempo, key or metre one
// could trust: the tempo's confidence is 0 and the key and metre are absent.
void quiet_near_silence(TrackAnalysis& a) {
  // The negated comparison lets a NaN loudness through unchanged, as it does a track at exactly
  // -60 LUFS.
  if (!(a.loudness_lufs < kNearSilenceLufs)) return;
  // Energy and its level are lowered only where they exist, so a descriptor that was not computed
  // stays absent instead of appearing as 0 or 1.
  if (a.energy) a.energy = 0.0f;
  if (a.energy_level) a.energy_level = 1;
  a.bpm_confidence = 0.0f;
  a.key.reset();
  a.key_confidence.reset();
  a.key_camelot.reset();
  a.key_candidates.reset();
  a.time_signature.reset();
  a.time_signature_confidence.reset();
}

void add_provenance(const AssemblyInputs& in, TrackAnalysis& a) {
  auto& p = a.provenance;
  // When aggression was scored in a separate pass, this config lacks it, and with_aggression later
  // replaces the names and adds the model id.
  p.requested_features = requested_feature_names(in.config);
  if (in.config.genre_model) p.genre_model_id = in.config.genre_model->id;
  if (in.config.vocalness_model) p.vocalness_model_id = in.config.vocalness_model->network().id;
  if (needs_aggression(in.config.features)) p.aggression_model_id = aggression::kAggressionModelId;
  p.bpm_min = in.config.bpm_min;
  p.bpm_max = in.config.bpm_max;
  p.hop_length = 512;
  p.schema_version = 7;
  p.sample_rate = in.sample_rate;
  p.mode = in.config.mode;
}

}  // namespace

std::expected<TrackAnalysis, error::TymbraError> assemble_descriptors(AssemblyInputs in) {
  TrackAnalysis a;
  add_loudness(in, a);
  if (in.extended) add_extended_aggregates(in, a);
  add_frame_statistics(in, a);
  add_beats(in, a);
  add_rhythm_descriptors(in, a);
  // The key found here is handed on to the late descriptors, which fixes the order of the two
  // steps.
  const auto key = add_tonal_descriptors(in, a);
  if (in.aggression) {
    if (auto ok = add_aggression(in, a); !ok) return std::unexpected(ok.error());
  }
  add_late_descriptors(in, key, a);
  add_provenance(in, a);
  // Without candidates the score is 0, so the first term of tempo_confidence vanishes.
  const float first_score = a.bpm_candidates.empty() ? 0.0f : a.bpm_candidates[0].second;
  // A tempo the prior chose over stronger evidence elsewhere, or from no pulse, is no sure one.
  a.bpm_confidence = in.beats.salience * tempo_confidence(first_score, tempo_consistency(a.bpm, a.beats.size(),
                                                                                          a.duration_sec),
                                                          a.onset_density);
  // Has to follow the confidence above, which would otherwise overwrite its 0, and the tonal step,
  // which would otherwise fill the key again.
  quiet_near_silence(a);
  if (auto ok = add_model_outputs(in, a); !ok) return std::unexpected(ok.error());
  return a;
}

}  // namespace tymbra::analyze
