// The analysis record's JSON text. Each type's member table is written once (describe)
// and drives both the reader (the JSON layer's Fields) and the writer.
#include <cmath>
#include <concepts>
#include <optional>
#include <string_view>
#include <type_traits>

#include "cadentia/record/analysis_record.hpp"
#include "common/json/decode.hpp"
#include "common/json/writer.hpp"

namespace cadentia::record {
namespace json = common::json;

// Found by the JSON layer through argument-dependent lookup.
json::Status read_value(json::Reader& in, SourceInfo& v);
json::Status read_value(json::Reader& in, TagsDto& v);
json::Status read_value(json::Reader& in, ProvenanceDto& v);
json::Status read_value(json::Reader& in, ChordEventDto& v);
json::Status read_value(json::Reader& in, SegmentEventDto& v);
json::Status read_value(json::Reader& in, AnalysisDto& v);
json::Status read_value(json::Reader& in, AnalysisRecord& v);
json::Status read_value(json::Reader& in, CutShortDto& v);
json::Status read_value(json::Reader& in, DecodeDamageDto& v);
// AnalysisDto and AnalysisRecord have a read_value but no write_value. to_json_pretty writes these
// two objects itself, because it has to collect the first analysis member that is not finite.
void write_value(json::Writer& out, const CutShortDto& v);
void write_value(json::Writer& out, const DecodeDamageDto& v);
void write_value(json::Writer& out, const SourceInfo& v);
void write_value(json::Writer& out, const TagsDto& v);
void write_value(json::Writer& out, const ProvenanceDto& v);
void write_value(json::Writer& out, const ChordEventDto& v);
void write_value(json::Writer& out, const SegmentEventDto& v);

namespace {

// The reader hands describe a mutable struct and the writer a const one. Dropping const before the
// comparison lets a single table serve both, while still keeping the tables of different structs
// apart.
template <class D, class T>
concept Is = std::same_as<std::remove_const_t<D>, T>;

// In each table V is the FieldReader or the FieldWriter below. The order of the calls is the order
// of the members in the written text, and the positional form depends on it as well. The quoted
// names are the file format: rename one and stored records no longer match it.
template <class V, class D>
  requires Is<D, SourceInfo>
void describe(V& v, D& s) {
  v.required("content_hash", s.content_hash);
  v.required("hash_kind", s.hash_kind);
  v.required("path", s.path);
  v.required("file_size", s.file_size);
  v.required("format", s.format);
}

template <class V, class D>
  requires Is<D, TagsDto>
void describe(V& v, D& t) {
  v.optional("title", t.title);
  v.optional("artist", t.artist);
  v.optional("album", t.album);
  v.optional("genre", t.genre);
  v.optional("year", t.year);
  v.optional("original_year", t.original_year);
  v.optional("track_no", t.track_no);
}

template <class V, class D>
  requires Is<D, ProvenanceDto>
void describe(V& v, D& p) {
  v.required("schema_version", p.schema_version);
  v.required("sample_rate", p.sample_rate);
  v.required("hop_length", p.hop_length);
  v.required("mode", p.mode);
  // No list and an empty list are different values here, so the member is an optional vector and
  // not a plain one.
  v.optional("requested_features", p.requested_features);
  // An absent model id leaves no trace in the text, unlike the optional members, whose key is
  // written even without a value.
  v.omitted_if_absent("genre_model_id", p.genre_model_id);
  v.omitted_if_absent("vocalness_model_id", p.vocalness_model_id);
  v.omitted_if_absent("aggression_model_id", p.aggression_model_id);
}

template <class V, class D>
  requires Is<D, ChordEventDto>
void describe(V& v, D& e) {
  v.required("label", e.label);
  v.required("start_sec", e.start_sec);
  v.required("end_sec", e.end_sec);
}

template <class V, class D>
  requires Is<D, SegmentEventDto>
void describe(V& v, D& e) {
  v.required("start_sec", e.start_sec);
  v.required("end_sec", e.end_sec);
  v.required("energy", e.energy);
}

// The table of AnalysisDto is split into three helpers that its describe calls in turn. Together
// they follow the struct's declaration order, so a new member belongs at the matching place in the
// matching helper, or the text no longer keeps that order.
template <class V, class D>
  requires Is<D, AnalysisDto>
void describe_loudness_and_spectrum(V& v, D& a) {
  v.optional("true_peak_db", a.true_peak_db);
  v.optional("replaygain_db", a.replaygain_db);
  v.optional("loudness_curve", a.loudness_curve);
  v.optional("loudness_momentary_max_db", a.loudness_momentary_max_db);
  v.optional("loudness_range_lu", a.loudness_range_lu);
  // These three are plain floats among optional ones, so a NaN in any of them makes to_json_pretty
  // fail instead of being stored as null.
  v.required("spectral_centroid_mean", a.spectral_centroid_mean);
  v.required("zero_crossing_rate", a.zero_crossing_rate);
  v.required("onset_density", a.onset_density);
  v.optional("spectral_bandwidth_mean", a.spectral_bandwidth_mean);
  v.optional("spectral_rolloff_mean", a.spectral_rolloff_mean);
  v.optional("spectral_flatness_mean", a.spectral_flatness_mean);
  v.optional("spectral_contrast_mean", a.spectral_contrast_mean);
  v.optional("mfcc_mean", a.mfcc_mean);
  v.optional("chroma_mean", a.chroma_mean);
  v.optional("tempo_curve", a.tempo_curve);
  v.optional("tempo_variability", a.tempo_variability);
  v.optional("time_signature", a.time_signature);
  v.optional("time_signature_confidence", a.time_signature_confidence);
}

template <class V, class D>
  requires Is<D, AnalysisDto>
void describe_tonal_and_models(V& v, D& a) {
  v.optional("chord_sequence", a.chord_sequence);
  v.optional("chord_events", a.chord_events);
  v.optional("chord_change_rate", a.chord_change_rate);
  v.optional("predominant_chord", a.predominant_chord);
  v.optional("dissonance", a.dissonance);
  v.optional("energy", a.energy);
  v.optional("danceability", a.danceability);
  v.optional("key", a.key);
  v.optional("key_confidence", a.key_confidence);
  v.optional("key_camelot", a.key_camelot);
  v.optional("valence", a.valence);
  v.optional("acousticness", a.acousticness);
  v.optional("embedding", a.embedding);
  v.optional("aggression_score", a.aggression_score);
  v.optional("aggression_confidence", a.aggression_confidence);
  v.optional("aggression_forcefulness", a.aggression_forcefulness);
  v.optional("aggression_harshness", a.aggression_harshness);
  v.optional("aggression_tension", a.aggression_tension);
  v.optional("aggression_rhythm", a.aggression_rhythm);
  v.optional("mood_happy", a.mood_happy);
  v.optional("mood_aggressive", a.mood_aggressive);
  v.optional("mood_relaxed", a.mood_relaxed);
  v.optional("mood_sad", a.mood_sad);
  v.optional("instrumentalness", a.instrumentalness);
  v.optional("genre", a.genre);
  v.optional("genre_confidence", a.genre_confidence);
}

template <class V, class D>
  requires Is<D, AnalysisDto>
void describe_structure(V& v, D& a) {
  v.optional("grid_offset_sec", a.grid_offset_sec);
  v.optional("downbeats", a.downbeats);
  v.optional("grid_stability", a.grid_stability);
  v.optional("energy_curve", a.energy_curve);
  v.optional("energy_curve_hop_sec", a.energy_curve_hop_sec);
  v.optional("segments", a.segments);
  v.optional("intro_end_sec", a.intro_end_sec);
  v.optional("outro_start_sec", a.outro_start_sec);
  v.optional("energy_level", a.energy_level);
  v.optional("leading_silence_sec", a.leading_silence_sec);
  v.optional("trailing_silence_sec", a.trailing_silence_sec);
  v.optional("key_candidates", a.key_candidates);
  v.optional("vocalness", a.vocalness);
  v.optional("fingerprint", a.fingerprint);
  v.optional("embedding_version", a.embedding_version);
}

template <class V, class D>
  requires Is<D, AnalysisDto>
void describe(V& v, D& a) {
  v.required("provenance", a.provenance);
  v.required("duration_sec", a.duration_sec);
  v.required("bpm", a.bpm);
  v.required("bpm_raw", a.bpm_raw);
  // The one member that is read as defaulted: text without it is accepted although the field is
  // not an optional, and the struct starts it at 0. The writer treats it as required, so new text
  // does contain it.
  v.defaulted("bpm_confidence", a.bpm_confidence);
  v.required("bpm_candidates", a.bpm_candidates);
  v.required("beats", a.beats);
  v.required("onset_frames", a.onset_frames);
  v.required("rms_mean", a.rms_mean);
  v.required("rms_max", a.rms_max);
  v.required("loudness_lufs", a.loudness_lufs);
  v.required("dynamic_range_db", a.dynamic_range_db);
  describe_loudness_and_spectrum(v, a);
  describe_tonal_and_models(v, a);
  describe_structure(v, a);
}

template <class V, class D>
  requires Is<D, CutShortDto>
void describe(V& v, D& c) {
  v.required("decoded_sec", c.decoded_sec);
  v.required("declared_sec", c.declared_sec);
}

template <class V, class D>
  requires Is<D, DecodeDamageDto>
void describe(V& v, D& d) {
  v.required("damaged_frames", d.damaged_frames);
  v.required("foreign_frames", d.foreign_frames);
  // Damage without a shortened stream still writes this key, since only decode_damage as a whole
  // is left out when absent.
  v.optional("cut_short", d.cut_short);
}

// Only the reader uses this table. to_json_pretty lists the same five members by hand, so a member
// added, renamed or moved here has to be changed there too, or records will not read back as they
// were written.
template <class V, class D>
  requires Is<D, AnalysisRecord>
void describe(V& v, D& r) {
  v.required("record_version", r.record_version);
  v.required("source", r.source);
  v.optional("tags", r.tags);
  v.required("analysis", r.analysis);
  v.omitted_if_absent("decode_damage", r.decode_damage);
}

// --- Reading: the member table becomes the JSON layer's Fields.
class FieldReader {
 public:
  // The calls below read nothing yet. They only tell Fields which name goes to which destination,
  // and the values arrive when read_struct calls fields.read.
  explicit FieldReader(json::Fields& fields) : fields_(fields) {}
  template <class T>
  void required(std::string_view name, T& dest) { fields_.required(name, dest); }
  template <class T>
  void optional(std::string_view name, std::optional<T>& dest) { fields_.optional(name, dest); }
  // Reading makes no difference between this and optional; the two part ways only in FieldWriter.
  template <class T>
  void omitted_if_absent(std::string_view name, std::optional<T>& dest) { fields_.optional(name, dest); }
  template <class T>
  void defaulted(std::string_view name, T& dest) { fields_.defaulted(name, dest); }

 private:
  json::Fields& fields_;
};

// describe has to run before fields.read, because it fills the list of members that the read works
// from. For a member that is itself a struct, such as source, the JSON layer calls that type's
// read_value, which comes back here with the nested table.
template <class T>
json::Status read_struct(json::Reader& in, std::string_view name, T& value) {
  json::Fields fields(name);
  FieldReader reader(fields);
  describe(reader, value);
  return fields.read(in);
}

// --- Writing. A non-finite float is written as null, which the reader refuses where the
// member or element is not itself optional; the guard remembers the first such member.
bool has_non_finite(float x) { return !std::isfinite(x); }
bool has_non_finite(const ChordEventDto& e) { return has_non_finite(e.start_sec) || has_non_finite(e.end_sec); }
bool has_non_finite(const SegmentEventDto& e) {
  return has_non_finite(e.start_sec) || has_non_finite(e.end_sec) || has_non_finite(e.energy);
}
// Catches strings, integers and structs without floats. For a std::size_t this exact match beats
// the conversion to float, so integers are never tested as floats. A new struct that holds floats
// needs its own overload next to those of the chord and segment events, or its bad values pass
// unnoticed here.
template <class T>
bool has_non_finite(const T&) { return false; }
// An empty list has nothing to refuse. For mfcc_mean = {1.0, inf} the second element decides, and
// the search ends there.
template <class T>
bool has_non_finite(const std::vector<T>& list) {
  for (const auto& element : list)
    if (has_non_finite(element)) return true;
  return false;
}
template <class A, class B>
bool has_non_finite(const std::pair<A, B>& p) { return has_non_finite(p.first) || has_non_finite(p.second); }
template <class... Ts>
bool has_non_finite(const std::tuple<Ts...>& t) {
  return std::apply([](const auto&... e) { return (has_non_finite(e) || ...); }, t);
}

class FieldWriter {
 public:
  // first_bad belongs to the caller and outlives the writer, which is how the finding gets back to
  // to_json_pretty.
  FieldWriter(json::Writer& out, std::optional<std::string_view>& first_bad) : out_(out), first_bad_(first_bad) {}
  // A bad value is noted but still written, so the object stays complete and the caller decides
  // afterwards whether to discard the text.
  template <class T>
  void required(std::string_view name, const T& v) {
    note(name, has_non_finite(v));
    out_.member(name, v);
  }
  // A NaN in an optional float is tolerated: dissonance = NaN is stored as null and reads back as
  // absent. Other types are checked, because a null inside a list has no such meaning: a NaN
  // within mfcc_mean is noted and fails the whole record.
  template <class T>
  void optional(std::string_view name, const std::optional<T>& v) {
    if constexpr (!std::is_same_v<T, float>) note(name, v && has_non_finite(*v));  // an absent float is null
    out_.member(name, v);
  }
  // Makes no finite check. The members written through it are the three model ids of the
  // provenance, which are strings.
  template <class T>
  void omitted_if_absent(std::string_view name, const std::optional<T>& v) { out_.member_if_present(name, v); }
  template <class T>
  void defaulted(std::string_view name, const T& v) { required(name, v); }

 private:
  // Only the first name is kept: if both bpm and rms_max are NaN, bpm is reported, as it comes
  // earlier in the table. The view stays valid after writing because the names are string
  // literals.
  void note(std::string_view name, bool bad) {
    if (bad && !first_bad_) first_bad_ = name;
  }
  json::Writer& out_;
  std::optional<std::string_view>& first_bad_;
};

template <class T>
void write_struct(json::Writer& out, const T& value, std::optional<std::string_view>& first_bad) {
  out.begin_object();
  FieldWriter writer(out, first_bad);
  describe(writer, value);
  out.end_object();
}

// The name noted in here is dropped. If a chord event has a NaN end_sec, the outer writer has
// already noted chord_events for the whole list, so the error names that member and not end_sec.
template <class T>
void write_nested(json::Writer& out, const T& value) {
  std::optional<std::string_view> unused;  // nested values are checked by the member holding them
  write_struct(out, value, unused);
}

}  // namespace

json::Status read_value(json::Reader& in, SourceInfo& v) { return read_struct(in, "SourceInfo", v); }
json::Status read_value(json::Reader& in, TagsDto& v) { return read_struct(in, "TagsDto", v); }
json::Status read_value(json::Reader& in, ProvenanceDto& v) { return read_struct(in, "ProvenanceDto", v); }
json::Status read_value(json::Reader& in, ChordEventDto& v) { return read_struct(in, "ChordEventDto", v); }
json::Status read_value(json::Reader& in, SegmentEventDto& v) { return read_struct(in, "SegmentEventDto", v); }
json::Status read_value(json::Reader& in, AnalysisDto& v) { return read_struct(in, "AnalysisDto", v); }
json::Status read_value(json::Reader& in, AnalysisRecord& v) { return read_struct(in, "AnalysisRecord", v); }
json::Status read_value(json::Reader& in, CutShortDto& v) { return read_struct(in, "CutShortDto", v); }
json::Status read_value(json::Reader& in, DecodeDamageDto& v) { return read_struct(in, "DecodeDamageDto", v); }
void write_value(json::Writer& out, const CutShortDto& v) { write_nested(out, v); }
void write_value(json::Writer& out, const DecodeDamageDto& v) { write_nested(out, v); }

void write_value(json::Writer& out, const SourceInfo& v) { write_nested(out, v); }
void write_value(json::Writer& out, const TagsDto& v) { write_nested(out, v); }
void write_value(json::Writer& out, const ProvenanceDto& v) { write_nested(out, v); }
void write_value(json::Writer& out, const ChordEventDto& v) { write_nested(out, v); }
void write_value(json::Writer& out, const SegmentEventDto& v) { write_nested(out, v); }

// Builds the whole text first and looks at first_bad last, so a failure returns the error and no
// partial text. The order of the calls has to match the AnalysisRecord table, which reads this
// text back.
std::expected<std::string, error::CadentiaError> AnalysisRecord::to_json_pretty() const {
  json::Writer out(json::Layout::kPretty);
  std::optional<std::string_view> first_bad;
  out.begin_object();
  out.member("record_version", record_version);
  out.member("source", source);
  out.member("tags", tags);
  // The key is written separately because write_struct opens the object itself. Going through
  // out.member would leave no way to pass first_bad along.
  out.key("analysis");
  write_struct(out, analysis, first_bad);
  // Counterpart of omitted_if_absent in the table: an undamaged file gets no decode_damage key at
  // all, not a null.
  out.member_if_present("decode_damage", decode_damage);
  out.end_object();
  if (first_bad)
    return std::unexpected(error::CadentiaError{error::Cache{
        std::string("analysis member `") + std::string(*first_bad) + "` holds a number that is not finite"}});
  return out.take();
}

// decode reaches the AnalysisRecord overload of read_value, and from there the tables above drive
// the rest, nested structs included.
json::Result<AnalysisRecord> parse_analysis_record(std::string_view text) {
  return json::decode<AnalysisRecord>(text);
}

}  // namespace cadentia::record
