/*
 * Reads and writes the audit records, each through one generic table that serves both directions.
 * The tables take the record as `auto&`, so it binds as mutable when reading and as const when
 * writing. The audit's lists of transitions and issues rely on the overloads for their element
 * types.
 */
#include "cadentia/curation/types/playlist_audit.hpp"

#include "cadentia/curation/types/detail/member_table.hpp"

namespace cadentia::curation::types {
namespace json = common::json;
namespace {

constexpr auto describe_issue = [](auto& v, auto& i) {
  v.required("severity", i.severity);
  v.required("code", i.code);
  v.required("message", i.message);
  // Being last and defaulted, `positions` can be left off a positional list, so three items make a
  // complete issue.
  v.defaulted("positions", i.positions);
};

constexpr auto describe_transition_score = [](auto& v, auto& t) {
  v.required("from_position", t.from_position);
  v.required("to_position", t.to_position);
  v.required("from_id", t.from_id);
  v.required("to_id", t.to_id);
  v.required("total", t.total);
  v.optional("embedding", t.embedding);
  v.optional("features", t.features);
  v.optional("tempo", t.tempo);
  v.optional("key", t.key);
  v.required("same_artist_penalty", t.same_artist_penalty);
};

// The order here fixes both the written order and the meaning of a positional list, so moving an
// entry changes the format.
constexpr auto describe_audit = [](auto& v, auto& a) {
  v.required("passed", a.passed);
  v.required("track_count", a.track_count);
  v.required("total_duration_sec", a.total_duration_sec);
  v.required("unique_artists", a.unique_artists);
  v.required("unique_albums", a.unique_albums);
  v.required("unique_songs", a.unique_songs);
  v.required("unique_artist_ratio", a.unique_artist_ratio);
  v.required("max_artist_share", a.max_artist_share);
  v.required("max_album_share", a.max_album_share);
  v.required("duplicate_ids", a.duplicate_ids);
  v.optional("mean_transition_score", a.mean_transition_score);
  v.optional("worst_transition_score", a.worst_transition_score);
  v.optional("mean_arc_error", a.mean_arc_error);
  v.required("transitions", a.transitions);
  v.required("issues", a.issues);
};

}  // namespace

// The index of the matched name is cast to the enum, so "error" at index 1 becomes kError; names
// and enumerators must keep the same order.
json::Status read_value(json::Reader& in, AuditSeverity& out) {
  return detail::read_enum(in, "AuditSeverity", kAuditSeverityNames, out);
}
// An absent `positions` leaves what `out` already held, so pass a freshly made issue.
json::Status read_value(json::Reader& in, AuditIssue& out) {
  return detail::read_members(in, "AuditIssue", json::Unknown::kSkip, out, describe_issue);
}
json::Status read_value(json::Reader& in, TransitionScore& out) {
  return detail::read_members(in, "TransitionScore", json::Unknown::kSkip, out, describe_transition_score);
}
json::Status read_value(json::Reader& in, PlaylistAudit& out) {
  return detail::read_members(in, "PlaylistAudit", json::Unknown::kSkip, out, describe_audit);
}

void write_value(json::Writer& out, AuditSeverity v) { out.string(json_name(v)); }
void write_value(json::Writer& out, const AuditIssue& v) { detail::write_members(out, v, describe_issue); }
void write_value(json::Writer& out, const TransitionScore& v) {
  detail::write_members(out, v, describe_transition_score);
}
void write_value(json::Writer& out, const PlaylistAudit& v) { detail::write_members(out, v, describe_audit); }

}  // namespace cadentia::curation::types
