/*
 * Converts between the analysis library's types and the record types that get stored.
 * make_analysis_record builds the outgoing record: provenance and tags go through small
 * converters, then five take_ helpers fill one AnalysisDto, each covering its own group of
 * members. Text and lists are moved out of the analysis, so it is used up afterwards, while the
 * tags are copied. Decode damage travels separately: damage_record turns it into the optional
 * stored form and recorded_damage turns that back.
 */
#include "cadentia/scan/analysis_conversion.hpp"

#include <string>
#include <utility>

#include "tymbra/analyze/track_analysis.hpp"
#include "tymbra/core/audio/track_tags.hpp"

namespace cadentia::scan {
namespace {

using record::AnalysisDto;
using tymbra::analyze::TrackAnalysis;

// The braces match values to members by position, so this list has to follow the member order of
// ProvenanceDto. Exchanging neighbours of the same type, such as two model ids, could compile and
// store them under the wrong names. The mode is stored as a std::string, so the record owns its
// text.
record::ProvenanceDto provenance_of(tymbra::analyze::AnalysisProvenance&& p) {
  return {p.schema_version,
          p.sample_rate,
          p.hop_length,
          std::string(tymbra::analyze::mode_name(p.mode)),
          std::move(p.requested_features),
          std::move(p.genre_model_id),
          std::move(p.vocalness_model_id),
          std::move(p.aggression_model_id)};
}

// Positional like provenance_of: year comes before original_year, and a swap there could go
// unnoticed by the compiler. The source is const, so the caller's tags stay intact.
record::TagsDto tags_of(const tymbra::core::audio::TrackTags& t) {
  return {t.title, t.artist, t.album, t.genre, t.year, t.original_year, t.track_no};
}

// Keeps "no events" apart from "an empty list": nullopt stays nullopt, whereas a present list of
// zero events comes back as a present, empty list. Labels are moved, so the list passed in keeps
// its length but its labels must not be read again.
std::optional<std::vector<record::ChordEventDto>> chord_events_of(
    std::optional<std::vector<tymbra::analyze::ChordEvent>>&& events) {
  if (!events) return std::nullopt;
  std::vector<record::ChordEventDto> out;
  out.reserve(events->size());
  for (auto& e : *events) out.push_back({std::move(e.label), e.start_sec, e.end_sec});
  return out;
}

// Draws the same line between absent and empty as chord_events_of. It only reads its input, since
// the three values taken from each segment are copied.
std::optional<std::vector<record::SegmentEventDto>> segments_of(
    const std::optional<std::vector<tymbra::structure::SegmentEvent>>& segments) {
  if (!segments) return std::nullopt;
  std::vector<record::SegmentEventDto> out;
  out.reserve(segments->size());
  for (const auto& s : *segments) out.push_back({s.start_sec, s.end_sec, s.energy});
  return out;
}

// Like the other take_ helpers, this one receives an lvalue reference yet empties parts of `a`:
// whatever is wrapped in std::move is left unspecified. Each such member must therefore be taken
// by one helper only, or the second reader would store a hollow value.
void take_rhythm_and_loudness(AnalysisDto& d, TrackAnalysis& a) {
  d.duration_sec = a.duration_sec;
  d.bpm = a.bpm;
  d.bpm_raw = a.bpm_raw;
  d.bpm_confidence = a.bpm_confidence;
  d.bpm_candidates = std::move(a.bpm_candidates);
  d.beats = std::move(a.beats);
  d.onset_frames = std::move(a.onset_frames);
  d.rms_mean = a.rms_mean;
  d.rms_max = a.rms_max;
  d.loudness_lufs = a.loudness_lufs;
  d.dynamic_range_db = a.dynamic_range_db;
  d.true_peak_db = a.true_peak_db;
  d.replaygain_db = a.replaygain_db;
  d.loudness_curve = std::move(a.loudness_curve);
  d.loudness_momentary_max_db = a.loudness_momentary_max_db;
  d.loudness_range_lu = a.loudness_range_lu;
  d.tempo_curve = std::move(a.tempo_curve);
  d.tempo_variability = a.tempo_variability;
  d.time_signature = std::move(a.time_signature);
  d.time_signature_confidence = a.time_signature_confidence;
  d.grid_offset_sec = a.grid_offset_sec;
  d.downbeats = std::move(a.downbeats);
  d.grid_stability = a.grid_stability;
}

void take_spectral(AnalysisDto& d, TrackAnalysis& a) {
  d.spectral_centroid_mean = a.spectral_centroid_mean;
  d.zero_crossing_rate = a.zero_crossing_rate;
  d.onset_density = a.onset_density;
  d.spectral_bandwidth_mean = a.spectral_bandwidth_mean;
  d.spectral_rolloff_mean = a.spectral_rolloff_mean;
  d.spectral_flatness_mean = a.spectral_flatness_mean;
  d.spectral_contrast_mean = std::move(a.spectral_contrast_mean);
  d.mfcc_mean = std::move(a.mfcc_mean);
  d.chroma_mean = std::move(a.chroma_mean);
  d.dissonance = a.dissonance;
  d.energy = a.energy;
  d.embedding = std::move(a.embedding);
  d.embedding_version = a.embedding_version;
  d.fingerprint = std::move(a.fingerprint);
}

void take_tonal(AnalysisDto& d, TrackAnalysis& a) {
  d.chord_sequence = std::move(a.chord_sequence);
  // The element types differ between library and record, so this list is rebuilt event by event,
  // unlike chord_sequence above, which is handed over whole.
  d.chord_events = chord_events_of(std::move(a.chord_events));
  d.chord_change_rate = a.chord_change_rate;
  d.predominant_chord = std::move(a.predominant_chord);
  d.key = std::move(a.key);
  d.key_confidence = a.key_confidence;
  d.key_camelot = std::move(a.key_camelot);
  d.key_candidates = std::move(a.key_candidates);
}

void take_verdicts(AnalysisDto& d, TrackAnalysis& a) {
  d.danceability = a.danceability;
  d.valence = a.valence;
  d.acousticness = a.acousticness;
  d.aggression_score = a.aggression_score;
  d.aggression_confidence = a.aggression_confidence;
  d.aggression_forcefulness = a.aggression_forcefulness;
  d.aggression_harshness = a.aggression_harshness;
  d.aggression_tension = a.aggression_tension;
  d.aggression_rhythm = a.aggression_rhythm;
  d.mood_happy = a.mood_happy;
  d.mood_aggressive = a.mood_aggressive;
  d.mood_relaxed = a.mood_relaxed;
  d.mood_sad = a.mood_sad;
  d.instrumentalness = a.instrumentalness;
  d.vocalness = a.vocalness;
  d.genre = std::move(a.genre);
  d.genre_confidence = a.genre_confidence;
}

void take_structure(AnalysisDto& d, TrackAnalysis& a) {
  d.energy_curve = std::move(a.energy_curve);
  d.energy_curve_hop_sec = a.energy_curve_hop_sec;
  d.segments = segments_of(a.segments);
  d.intro_end_sec = a.intro_end_sec;
  d.outro_start_sec = a.outro_start_sec;
  d.energy_level = a.energy_level;
  d.leading_silence_sec = a.leading_silence_sec;
  d.trailing_silence_sec = a.trailing_silence_sec;
}

}  // namespace

// The caller gives up `analysis` and must not read its lists or text afterwards. The returned
// record's decode_damage is not filled in here; damage_record produces the value in the form
// recorded_damage later reads.
record::AnalysisRecord make_analysis_record(record::SourceInfo source,
                                            const std::optional<tymbra::core::audio::TrackTags>& tags,
                                            TrackAnalysis&& analysis) {
  record::AnalysisRecord record;
  record.record_version = 1;
  record.source = std::move(source);
  // Without tags, record.tags keeps its default value.
  if (tags) record.tags = tags_of(*tags);
  // An alias into `record`, so the helpers below write straight into the value being returned.
  AnalysisDto& d = record.analysis;
  // Moves from the provenance member alone, leaving the rest of `analysis` intact for the helpers
  // below. None of them reads provenance or another helper's members, so their order is free.
  d.provenance = provenance_of(std::move(analysis.provenance));
  take_rhythm_and_loudness(d, analysis);
  take_spectral(d, analysis);
  take_tonal(d, analysis);
  take_verdicts(d, analysis);
  take_structure(d, analysis);
  return record;
}

std::optional<record::DecodeDamageDto> damage_record(const tymbra::core::audio::DecodeDamage& damage) {
  if (!damage.any()) return std::nullopt;
  // The cut starts as nullopt and is set only when decoding reported one. For example, 3 damaged
  // frames, 0 foreign frames and a cut at 61.5 of 180 declared seconds become {3, 0, {61.5, 180}};
  // without the cut the last part stays nullopt.
  record::DecodeDamageDto kept{damage.damaged_frames, damage.foreign_frames, std::nullopt};
  if (damage.cut) kept.cut_short = record::CutShortDto{damage.cut->decoded_sec, damage.cut->declared_sec};
  return kept;
}

// Inverse of damage_record: counts and cut come back as stored, and a record with no damage entry
// gives a default DecodeDamage. A field added to one direction has to be added to the other, or it
// is lost on the way through the record.
tymbra::core::audio::DecodeDamage recorded_damage(const record::AnalysisRecord& record) {
  if (!record.decode_damage) return {};
  const record::DecodeDamageDto& kept = *record.decode_damage;
  tymbra::core::audio::DecodeDamage damage{kept.damaged_frames, kept.foreign_frames, std::nullopt};
  if (kept.cut_short) {
    damage.cut = tymbra::core::audio::CutShort{kept.cut_short->decoded_sec, kept.cut_short->declared_sec};
  }
  return damage;
}

}  // namespace cadentia::scan
