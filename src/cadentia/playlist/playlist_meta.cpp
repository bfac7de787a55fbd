/*
 * Maps the stored playlist record to and from JSON, with one read_value and one write_value
 * overload for each of the three record types. The overloads nest: PlaylistMeta holds the track
 * rows and the optional curation block, which have overloads of their own. Each member name is
 * spelled once for reading and once for writing, so a renamed or added field must be changed in
 * both places.
 */
#include "cadentia/playlist/playlist_meta.hpp"

#include "common/json/decode.hpp"
#include "common/json/writer.hpp"

namespace cadentia::playlist {

namespace json = common::json;

// The three optional fields are also written when absent, as null, so reading has to accept both a
// null and a missing member.
json::Status read_value(json::Reader& in, PlaylistTrackMeta& out) {
  return json::Fields("PlaylistTrackMeta")
      .object_only()
      .required("position", out.position)
      .required("content_hash", out.content_hash)
      .optional("artist", out.artist)
      .optional("title", out.title)
      .optional("duration_sec", out.duration_sec)
      .read(in);
}

// The four curation types and the attempt count are required, so a curation block is read whole or
// the record fails to decode.
json::Status read_value(json::Reader& in, CurationProvenance& out) {
  return json::Fields("CurationProvenance")
      .object_only()
      .optional("build_input_fingerprint", out.build_input_fingerprint)
      .required("brief", out.brief)
      .required("policy", out.policy)
      .required("audit", out.audit)
      .required("explanation", out.explanation)
      .required("repair_attempts", out.repair_attempts)
      .read(in);
}

// A new field belongs under optional unless every record already on disk has it: list_playlists
// silently skips a record that does not decode, so a new required member would make older
// playlists vanish from listings.
json::Status read_value(json::Reader& in, PlaylistMeta& out) {
  return json::Fields("PlaylistMeta")
      .object_only()
      .required("name", out.name)
      .required("slug", out.slug)
      .required("created_at", out.created_at)
      .optional("request", out.request)
      .optional("cypher", out.cypher)
      .optional("ids", out.ids)
      .required("n_tracks", out.n_tracks)
      .required("total_duration_sec", out.total_duration_sec)
      .required("tracks", out.tracks)
      .required("graph", out.graph)
      .optional("copy_to", out.copy_to)
      .optional("curation", out.curation)
      .read(in);
}

void write_value(json::Writer& out, const PlaylistTrackMeta& v) {
  out.begin_object();
  out.member("position", v.position);
  out.member("content_hash", v.content_hash);
  out.member("artist", v.artist);
  out.member("title", v.title);
  out.member("duration_sec", v.duration_sec);
  out.end_object();
}

// member_if_present leaves the fingerprint out instead of writing null, which the optional read
// above accepts.
void write_value(json::Writer& out, const CurationProvenance& v) {
  out.begin_object();
  out.member_if_present("build_input_fingerprint", v.build_input_fingerprint);
  out.member("brief", v.brief);
  out.member("policy", v.policy);
  out.member("audit", v.audit);
  out.member("explanation", v.explanation);
  out.member("repair_attempts", v.repair_attempts);
  out.end_object();
}

// The calls fix the order of members in the file. Without a curation the block is left out, while
// an absent request, cypher, ids or copy_to stays visible as null.
void write_value(json::Writer& out, const PlaylistMeta& v) {
  out.begin_object();
  out.member("name", v.name);
  out.member("slug", v.slug);
  out.member("created_at", v.created_at);
  out.member("request", v.request);
  out.member("cypher", v.cypher);
  out.member("ids", v.ids);
  out.member("n_tracks", v.n_tracks);
  out.member("total_duration_sec", v.total_duration_sec);
  out.member("tracks", v.tracks);
  out.member("graph", v.graph);
  out.member("copy_to", v.copy_to);
  out.member_if_present("curation", v.curation);
  out.end_object();
}

}  // namespace cadentia::playlist
