/*
 * Reads and writes the explanation of a playlist, from the whole down to single score
 * contributions. Each record has one table used in both directions, and the nested lists rely on
 * the overloads of their element types.
 */
#include "cadentia/curation/types/playlist_explanation.hpp"

#include "cadentia/curation/types/detail/member_table.hpp"

namespace cadentia::curation::types {
namespace json = common::json;
namespace {

constexpr auto describe_contribution = [](auto& v, auto& c) {
  v.required("component", c.component);
  v.required("value", c.value);
};

constexpr auto describe_track = [](auto& v, auto& t) {
  v.required("position", t.position);
  v.required("content_hash", t.content_hash);
  v.optional("artist", t.artist);
  v.optional("album", t.album);
  v.optional("title", t.title);
  v.required("contributions", t.contributions);
  // Unlike `artist`, `album` and `title`, an unset value here leaves no trace: a track with
  // neither set is written with `"artist": null` but without an `aggression` member.
  v.omitted_if_absent("aggression", t.aggression);
};

constexpr auto describe_explanation = [](auto& v, auto& e) {
  v.required("tracks", e.tracks);
  v.required("transitions", e.transitions);
  v.required("summary", e.summary);
};

}  // namespace

json::Status read_value(json::Reader& in, ScoreContribution& out) {
  return detail::read_members(in, "ScoreContribution", json::Unknown::kSkip, out, describe_contribution);
}
json::Status read_value(json::Reader& in, TrackExplanation& out) {
  return detail::read_members(in, "TrackExplanation", json::Unknown::kSkip, out, describe_track);
}
// Members the table does not name are skipped, but `tracks`, `transitions` and `summary` must all
// be present, even when empty.
json::Status read_value(json::Reader& in, PlaylistExplanation& out) {
  return detail::read_members(in, "PlaylistExplanation", json::Unknown::kSkip, out, describe_explanation);
}

void write_value(json::Writer& out, const ScoreContribution& v) {
  detail::write_members(out, v, describe_contribution);
}
void write_value(json::Writer& out, const TrackExplanation& v) { detail::write_members(out, v, describe_track); }
void write_value(json::Writer& out, const PlaylistExplanation& v) {
  detail::write_members(out, v, describe_explanation);
}

}  // namespace cadentia::curation::types
