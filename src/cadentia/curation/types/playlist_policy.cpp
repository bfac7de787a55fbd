/*
 * Turns a playlist policy into JSON and back. Each record has one generic table pairing JSON names
 * with fields; the read_value overloads run it over a record to fill and the write_value overloads
 * over a const one, so both directions share the same names. The policy's table lists its five
 * nested records, whose own overloads the JSON layer then calls, one object at a time. The methods
 * of PlaylistPolicy only choose the source or the layout and hand over to that layer.
 */
#include "cadentia/curation/types/playlist_policy.hpp"

#include "cadentia/curation/types/detail/member_table.hpp"
#include "cadentia/curation/types/json_value_form.hpp"

namespace cadentia::curation::types {
namespace json = common::json;

// Found by the JSON layer through argument-dependent lookup.
json::Status read_value(json::Reader& in, EligibilityPolicy& out);
json::Status read_value(json::Reader& in, DiversityPolicy& out);
json::Status read_value(json::Reader& in, FeatureTargets& out);
json::Status read_value(json::Reader& in, TransitionPolicy& out);
json::Status read_value(json::Reader& in, AuditThresholds& out);
// Like the readers above, these stay in the types' own namespace: argument-dependent lookup does
// not search an unnamed namespace for types declared outside it, so moving them into the one below
// would hide them from the JSON layer.
void write_value(json::Writer& out, const EligibilityPolicy& v);
void write_value(json::Writer& out, const DiversityPolicy& v);
void write_value(json::Writer& out, const FeatureTargets& v);
void write_value(json::Writer& out, const TransitionPolicy& v);
void write_value(json::Writer& out, const AuditThresholds& v);

namespace {

// Both parameters are `auto&` so that one table accepts a mutable record when reading and a const
// one when writing. A field added to the struct but not here still compiles, yet is neither
// written nor read: a non-default value is lost on a round trip, and operator== then reports the
// two policies as different.
constexpr auto describe_eligibility = [](auto& v, auto& e) {
  v.required("require_music", e.require_music);
  v.required("require_canonical", e.require_canonical);
  v.required("allow_low_quality", e.allow_low_quality);
  v.optional("min_duration_sec", e.min_duration_sec);
  v.optional("max_duration_sec", e.max_duration_sec);
  v.optional("max_vocalness", e.max_vocalness);
  // The aggression and year bounds have optional types like their neighbours but are registered
  // with `defaulted`. The C++ type alone therefore does not tell which call a field needs; keep
  // the kind when editing, as it is part of the accepted JSON form.
  v.defaulted("min_aggression", e.min_aggression);
  v.defaulted("max_aggression", e.max_aggression);
  v.optional("min_energy", e.min_energy);
  v.optional("max_energy", e.max_energy);
  v.optional("min_arousal", e.min_arousal);
  v.optional("max_arousal", e.max_arousal);
  v.optional("min_tension", e.min_tension);
  v.optional("max_tension", e.max_tension);
  v.defaulted("include_artists", e.include_artists);
  v.defaulted("exclude_artists", e.exclude_artists);
  v.defaulted("include_genres", e.include_genres);
  v.defaulted("exclude_genres", e.exclude_genres);
  v.defaulted("include_styles", e.include_styles);
  v.defaulted("exclude_styles", e.exclude_styles);
  v.defaulted("include_decades", e.include_decades);
  v.defaulted("exclude_decades", e.exclude_decades);
  v.defaulted("min_year", e.min_year);
  v.defaulted("max_year", e.max_year);
};

// Plain integers with no unset state, unlike the eligibility bounds: 0 is an ordinary value here
// and does not stand for an absent cap.
constexpr auto describe_diversity = [](auto& v, auto& d) {
  v.required("max_per_artist", d.max_per_artist);
  v.required("max_per_album", d.max_per_album);
  v.required("max_per_song", d.max_per_song);
  v.required("min_artist_gap", d.min_artist_gap);
};

constexpr auto describe_targets = [](auto& v, auto& t) {
  v.optional("energy", t.energy);
  v.optional("arousal", t.arousal);
  v.optional("tension", t.tension);
  v.optional("vocalness", t.vocalness);
  v.defaulted("aggression", t.aggression);
  v.required("familiarity", t.familiarity);
  v.defaulted("seed_similarity", t.seed_similarity);
  v.defaulted("min_seed_similarity", t.min_seed_similarity);
  // Each relative direction is paired with a margin of its own, and both are separate members; a
  // new feature needs both lines.
  v.defaulted("relative_energy", t.relative_energy);
  v.defaulted("relative_energy_margin", t.relative_energy_margin);
  v.defaulted("relative_arousal", t.relative_arousal);
  v.defaulted("relative_arousal_margin", t.relative_arousal_margin);
  v.defaulted("relative_tension", t.relative_tension);
  v.defaulted("relative_tension_margin", t.relative_tension_margin);
  v.defaulted("relative_vocalness", t.relative_vocalness);
  v.defaulted("relative_vocalness_margin", t.relative_vocalness_margin);
  v.defaulted("relative_aggression", t.relative_aggression);
  v.defaulted("relative_aggression_margin", t.relative_aggression_margin);
};

// Each weight is taken as it stands; nothing here compares them or requires a particular sum.
constexpr auto describe_transition = [](auto& v, auto& t) {
  v.required("embedding_weight", t.embedding_weight);
  v.required("feature_weight", t.feature_weight);
  v.required("tempo_weight", t.tempo_weight);
  v.required("key_weight", t.key_weight);
  v.required("same_artist_penalty", t.same_artist_penalty);
  v.required("arc", t.arc);
};

constexpr auto describe_thresholds = [](auto& v, auto& a) {
  v.required("min_unique_artist_ratio", a.min_unique_artist_ratio);
  v.required("max_artist_share", a.max_artist_share);
  v.required("max_album_share", a.max_album_share);
  v.required("min_mean_transition_score", a.min_mean_transition_score);
  v.required("min_worst_transition_score", a.min_worst_transition_score);
  v.required("max_mean_arc_error", a.max_mean_arc_error);
};

// The five record members lead back through the overloads declared above, so each nested object is
// read with its own table and its own refusal of unknown names.
constexpr auto describe_policy = [](auto& v, auto& p) {
  v.required("version", p.version);
  v.required("preset", p.preset);
  v.required("eligibility", p.eligibility);
  v.required("diversity", p.diversity);
  v.required("targets", p.targets);
  v.required("transition", p.transition);
  v.required("audit", p.audit);
};

// Refusing unknown members turns a misspelt bound such as "max_enrgy" into an error; skipping it
// would leave the track energy unbounded without notice. The explanation records take the opposite
// course and skip what they do not know.
template <class Record, class Describe>
json::Status read_strict(json::Reader& in, std::string_view struct_name, Record& out, Describe describe) {
  return detail::read_members(in, struct_name, json::Unknown::kRefuse, out, describe);
}

}  // namespace

json::Status read_value(json::Reader& in, EligibilityPolicy& out) {
  return read_strict(in, "EligibilityPolicy", out, describe_eligibility);
}
json::Status read_value(json::Reader& in, DiversityPolicy& out) {
  return read_strict(in, "DiversityPolicy", out, describe_diversity);
}
json::Status read_value(json::Reader& in, FeatureTargets& out) {
  return read_strict(in, "FeatureTargets", out, describe_targets);
}
json::Status read_value(json::Reader& in, TransitionPolicy& out) {
  return read_strict(in, "TransitionPolicy", out, describe_transition);
}
json::Status read_value(json::Reader& in, AuditThresholds& out) {
  return read_strict(in, "AuditThresholds", out, describe_thresholds);
}
// Declared in the header, unlike the five overloads above, because other records may embed a whole
// policy and need to reach it.
json::Status read_value(json::Reader& in, PlaylistPolicy& out) {
  return read_strict(in, "PlaylistPolicy", out, describe_policy);
}

void write_value(json::Writer& out, const EligibilityPolicy& v) { detail::write_members(out, v, describe_eligibility); }
void write_value(json::Writer& out, const DiversityPolicy& v) { detail::write_members(out, v, describe_diversity); }
void write_value(json::Writer& out, const FeatureTargets& v) { detail::write_members(out, v, describe_targets); }
void write_value(json::Writer& out, const TransitionPolicy& v) { detail::write_members(out, v, describe_transition); }
void write_value(json::Writer& out, const AuditThresholds& v) { detail::write_members(out, v, describe_thresholds); }
void write_value(json::Writer& out, const PlaylistPolicy& v) { detail::write_members(out, v, describe_policy); }

json::Result<PlaylistPolicy> PlaylistPolicy::from_json(std::string_view text) {
  return json::decode<PlaylistPolicy>(text);
}
// Since members arrive here sorted by name, "audit" is met first and "version" last, the reverse
// of their places in the table. No entry of a table may therefore rely on an earlier one having
// been read already.
json::Result<PlaylistPolicy> PlaylistPolicy::from_json_value(const json::Value& value) {
  return json::decode_value<PlaylistPolicy>(value);
}
std::string PlaylistPolicy::to_json() const { return json::encode(*this, json::Layout::kCompact); }
std::string PlaylistPolicy::to_json_pretty() const { return json::encode(*this, json::Layout::kPretty); }
// The qualification is needed: inside the class the plain name finds this member function first,
// which takes no argument and hides the free function of the same name.
json::Value PlaylistPolicy::to_json_value() const { return types::to_json_value(*this); }

}  // namespace cadentia::curation::types
