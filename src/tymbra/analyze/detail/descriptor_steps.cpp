/*
 * Fills a TrackAnalysis group by group from the frame measures, beats and signal, most results
 * gated by wants() and many by in.extended as well. Later groups read what earlier ones stored:
 * the metre sets the beat grid's bar length, dissonance feeds the mood scores, and the key
 * estimate returned by the tonal step is handed to the late step. The model step embeds the
 * analysis as filled so far, so it runs last, and it alone can fail.
 */
#include "tymbra/analyze/detail/descriptor_steps.hpp"

#include <cmath>
#include <string>

#include "tymbra/analyze/analysis_cache.hpp"
#include "tymbra/analyze/analysis_config.hpp"
#include "tymbra/analyze/chord_events.hpp"
#include "tymbra/analyze/descriptor_assembly.hpp"
#include "tymbra/analyze/descriptor_formulas.hpp"
#include "tymbra/analyze/frame_series.hpp"
#include "tymbra/analyze/silence_offsets.hpp"
#include "tymbra/analyze/track_analysis.hpp"
#include "tymbra/beat/tempo_curve.hpp"
#include "tymbra/beatgrid/beatgrid.hpp"
#include "tymbra/feature/rhythm/metrogram.hpp"
#include "tymbra/fingerprint/fingerprint.hpp"
#include "tymbra/genre/genre_model.hpp"
#include "tymbra/mood/mood_scores.hpp"
#include "tymbra/perceptual/danceability.hpp"
#include "tymbra/perceptual/energy_score.hpp"
#include "tymbra/similarity/embedding.hpp"
#include "tymbra/structure/structure.hpp"
#include "tymbra/tonal/chords.hpp"
#include "tymbra/vocal_model/vocalness_model.hpp"

namespace tymbra::analyze::detail {
namespace {

// The metre window: 384 envelope values at 22050 Hz (about 8.9 s), as long in seconds at every
// rate, since resolving the bar lines of slow metres needs several bars in one window.
std::size_t metre_window(std::uint32_t sample_rate) {
  // At 44100 Hz this gives 768 values; at 48000 Hz 835.9 rounds to 836.
  return static_cast<std::size_t>(std::lround(384.0 * sample_rate / 22050.0));
}

void add_metre(const AssemblyInputs& in, TrackAnalysis& a) {
  const std::size_t t_count = in.frames.frames();
  // A short track caps the window: 100 frames at 22050 Hz give 102 rather than 384.
  const std::size_t window = std::min(t_count + 2, metre_window(in.sample_rate));
  // Beat tracking's estimate before folding does not depend on the tempo range it was given.
  auto gram = feature::rhythm::metrogram_at_tempo(in.onset_envelope, in.sample_rate, window, in.beats.bpm_raw);
  if (!gram) return;  // the metre is optional: a failed estimate leaves it absent
  auto [signature, confidence] = feature::rhythm::detect_time_signature(*gram);
  a.time_signature = std::move(signature);
  a.time_signature_confidence = confidence;
}

// Runs after add_metre, whose signature decides the beats per bar; without one, beats_per_bar is
// given an empty optional.
void add_beat_grid(const AssemblyInputs& in, TrackAnalysis& a) {
  std::optional<std::string_view> signature;
  if (a.time_signature) signature = *a.time_signature;
  const std::size_t per_bar = beats_per_bar(signature);
  // Beats are frame indices 512 samples apart: a first beat at frame 43 and 22050 Hz lies at 43 *
  // 512 / 22050, about 0.998 s. With no beats the offset is 0.
  a.grid_offset_sec = a.beats.empty() ? 0.0f : static_cast<float>(a.beats[0]) * 512.0f / static_cast<float>(in.sample_rate);
  a.downbeats = beatgrid::detect_downbeats(a.beats, in.onset_envelope, per_bar);
  a.grid_stability = beatgrid::grid_stability(a.beats);
}

// Scales each frame's column in place to sum to 1, so that 1 and 3 become 0.25 and 0.75.
void normalise_frames(types::Matrix& chroma) {
  for (std::size_t t = 0; t < chroma.cols; ++t) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < chroma.rows; ++c) sum += chroma.at(c, t);
    // Written as a negation so that a NaN sum is skipped along with a zero one; such a frame keeps
    // its values instead of being divided by zero.
    if (!(sum > 0.0f)) continue;
    for (std::size_t c = 0; c < chroma.rows; ++c) chroma.at(c, t) /= sum;
  }
}

// The normalised chroma replaces the one in `in`, which is why the inputs are not const here or in
// add_tonal_descriptors.
void add_chords(AssemblyInputs& in, TrackAnalysis& a) {
  normalise_frames(in.frames.harmonic_chroma);
  const auto t_count = in.frames.frames();
  if (wants(in.config, "chords")) {
    auto labels = tonal::chords_from_beats(in.frames.harmonic_chroma, a.beats);
    auto summary = tonal::chord_descriptors(labels, a.duration_sec);
    a.predominant_chord = std::move(summary.predominant);
    a.chord_change_rate = summary.change_rate;
    a.chord_events = chord_events_from_labels(labels, a.beats, t_count, static_cast<float>(in.sample_rate), a.duration_sec);
    // Moved last, since the summary and the events above still read the labels.
    a.chord_sequence = std::move(labels);
  }
  if (wants(in.config, "dissonance")) a.dissonance = in.frames.dissonance_sum / static_cast<float>(t_count);
}

// The dissonance read here is the one add_chords stores, so that step must come first. The key may
// be empty and is passed on as it is.
void add_mood(const std::optional<perceptual::KeyEstimate>& key, TrackAnalysis& a) {
  const auto scores = mood::mood_scores(mood::MoodInputs{key, a.beats, a.bpm, a.rms_mean, a.spectral_centroid_mean,
                                                         a.onset_density, a.spectral_bandwidth_mean.value_or(0.0f),
                                                         a.dissonance, a.dynamic_range_db});
  a.mood_happy = scores.happy;
  a.mood_aggressive = scores.aggressive;
  a.mood_relaxed = scores.relaxed;
  a.mood_sad = scores.sad;
}

void add_structure(const AssemblyInputs& in, TrackAnalysis& a) {
  // The factor 0.001953125 is exactly 1/512, turning the sample rate into frames per second: 22050
  // Hz gives about 43.07.
  auto s = structure::analyze_structure(structure::StructureInput{
      in.frames.rms, in.frames.centroid, in.frames.bandwidth, in.mel_db, in.tables.dct, a.onset_frames,
      static_cast<float>(in.sample_rate) * 0.001953125f, a.duration_sec});
  a.energy_curve = std::move(s.energy_curve);
  a.energy_curve_hop_sec = s.energy_curve_hop_sec;
  a.segments = std::move(s.segments);
  a.intro_end_sec = s.intro_end_sec;
  a.outro_start_sec = s.outro_start_sec;
  a.energy_level = s.energy_level;
}

void add_vocal_heuristic(const AssemblyInputs& in, TrackAnalysis& a) {
  const bool vocalness = wants(in.config, "vocalness");
  const bool instrumentalness = wants(in.config, "instrumentalness");
  if (!in.extended || !(vocalness || instrumentalness)) return;
  // The contrast mean must be present in an extended analysis, while an absent flatness counts as
  // 0.
  const float vocal = vocal_heuristic(a.rms_mean, *a.spectral_contrast_mean, a.spectral_flatness_mean.value_or(0.0f));
  if (vocalness) a.vocalness = vocal;
  if (instrumentalness) a.instrumentalness = clamp01(1.0f - vocal);
}

}  // namespace

void add_rhythm_descriptors(const AssemblyInputs& in, TrackAnalysis& a) {
  if (in.extended && wants(in.config, "tempo_curve")) {
    auto curve = beat::tempo_curve(a.beats, in.sample_rate);
    a.tempo_variability = beat::tempo_variability(curve);
    a.tempo_curve = std::move(curve);
  }
  // The metre comes before the beat grid, which reads it. The grid itself does not need the
  // extended analysis.
  if (in.extended && wants(in.config, "time_signature") && in.frames.frames() >= 2) add_metre(in, a);
  if (wants(in.config, "beatgrid")) add_beat_grid(in, a);
}

std::optional<perceptual::KeyEstimate> add_tonal_descriptors(AssemblyInputs& in, TrackAnalysis& a) {
  const auto& config = in.config;
  if (in.extended && (wants(config, "chords") || wants(config, "dissonance"))) add_chords(in, a);
  // Without the extended analysis there is no key estimate, so the late step writes no key even
  // when one is wanted.
  if (!in.extended) return std::nullopt;
  if (wants(config, "energy")) {
    a.energy = perceptual::energy_score(a.rms_mean, a.spectral_centroid_mean, a.onset_density,
                                        a.spectral_bandwidth_mean.value_or(0.0f));
  }
  if (wants(config, "danceability")) a.danceability = perceptual::danceability_heuristic(a.beats, a.bpm, a.onset_density);
  std::optional<perceptual::KeyEstimate> key;
  // One estimate serves all three descriptors; chroma_mean must be set by now.
  if (wants(config, "key") || wants(config, "valence") || wants(config, "mood")) {
    key = perceptual::detect_key(*a.chroma_mean);
  }
  if (key && wants(config, "valence")) a.valence = valence_of(a.bpm, key->mode, key->confidence, a.spectral_centroid_mean);
  if (wants(config, "acousticness")) {
    a.acousticness = acousticness_of(a.spectral_flatness_mean.value_or(0.0f), a.spectral_rolloff_mean.value_or(0.0f),
                                     a.onset_density, a.spectral_centroid_mean);
  }
  if (wants(config, "mood")) add_mood(key, a);
  return key;
}

void add_late_descriptors(const AssemblyInputs& in, const std::optional<perceptual::KeyEstimate>& key,
                          TrackAnalysis& a) {
  const auto& config = in.config;
  if (wants(config, "fingerprint")) {
    auto print = fingerprint::compute(in.signal, in.sample_rate);
    if (!print.empty()) a.fingerprint = std::move(print);
  }
  // An estimate made for mood alone is not published: the key fields need key or valence to be
  // wanted.
  if (key && (wants(config, "key") || wants(config, "valence"))) {
    a.key = std::string(key->root) + " " + std::string(key->mode);
    a.key_confidence = key->confidence;
    if (auto code = perceptual::camelot(key->root, key->mode)) a.key_camelot = std::string(*code);
  }
  if (in.extended && wants(config, "structure")) add_structure(in, a);
  if (wants(config, "silence")) {
    const auto [leading, trailing] = silence_offsets(in.frames.rms, in.sample_rate);
    a.leading_silence_sec = leading;
    a.trailing_silence_sec = trailing;
  }
  // in.extended is not consulted here, so the presence of chroma_mean is tested instead.
  if (wants(config, "key_candidates") && a.chroma_mean) {
    std::vector<std::tuple<std::string, std::string, float>> candidates;
    for (auto& c : perceptual::detect_key_candidates(*a.chroma_mean)) {
      candidates.emplace_back(std::move(c.key), std::move(c.camelot), c.confidence);
    }
    a.key_candidates = std::move(candidates);
  }
  add_vocal_heuristic(in, a);
}

std::expected<void, error::TymbraError> add_model_outputs(const AssemblyInputs& in, TrackAnalysis& a) {
  const auto& config = in.config;
  const bool embedding_wanted = wants(config, "embedding");
  // Skips computing the embedding when neither a model nor the caller would use it.
  if (!config.genre_model && !config.vocalness_model && !embedding_wanted) return {};
  std::vector<float> e = similarity::embed(a);
  if (config.genre_model) {
    auto top = config.genre_model->try_predict(e);
    // An error returns at once and undoes nothing: fields filled earlier stay, including the genre
    // if the vocalness model then fails, and the embedding is not stored.
    if (!top) return std::unexpected(top.error());
    a.genre = std::move(top->first);
    a.genre_confidence = top->second;
  }
  if (config.vocalness_model) {
    auto p = config.vocalness_model->try_predict_vocalness(e);
    if (!p) return std::unexpected(p.error());
    // Replaces any heuristic value from the late step, whether or not vocalness was asked for.
    a.vocalness = *p;
    a.instrumentalness = clamp01(1.0f - *p);
  }
  if (embedding_wanted) {
    // Moved only now because both models read the vector first.
    a.embedding = std::move(e);
    a.embedding_version = similarity::kEmbeddingVersion;
  }
  return {};
}

}  // namespace tymbra::analyze::detail
