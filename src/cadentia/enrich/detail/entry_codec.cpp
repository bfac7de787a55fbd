/*
 * Maps the enrichment cache entries to JSON objects and back. Each reader binds member names to
 * the fields of the entry it is given and then runs them over the input, while the matching writer
 * puts out the same names between begin_object and end_object. The names are the file format, so a
 * reader and its writer must change together. Artist, track and album entries share their closing
 * outcome fields through two helpers; SimilarTrack has none.
 */
#include "cadentia/enrich/detail/entry_codec.hpp"

#include <cmath>

#include "common/json/decode.hpp"
#include "common/json/writer.hpp"

namespace cadentia::enrich {

namespace json = common::json;

namespace {

// The three outcome fields that close every entry.
template <class Entry>
json::Fields& with_outcome(json::Fields& fields, Entry& e) {
  // `fetched` is required because it decides whether a later run asks for the entity again; the
  // other two may be missing. Returning `fields` lets the caller chain read onto it.
  return fields.required("fetched", e.fetched).defaulted("failed", e.failed).defaulted("reason", e.reason);
}

// Called after an entry's own members and before end_object, so that the three land inside the
// same object.
template <class Entry>
void write_outcome(json::Writer& out, const Entry& e) {
  out.member("fetched", e.fetched);
  out.member("failed", e.failed);
  out.member("reason", e.reason);
}

}  // namespace

json::Status read_value(json::Reader& in, ArtistEnrich& e) {
  // A named object, since with_outcome takes its argument by non-const reference, which a
  // temporary cannot bind to.
  json::Fields fields("ArtistEnrich");
  fields.required("queried_name", e.queried_name)
      .defaulted("correction", e.correction)
      .defaulted("listeners", e.listeners)
      .defaulted("playcount", e.playcount)
      .defaulted("mbid", e.mbid)
      .defaulted("url", e.url)
      .defaulted("tags", e.tags)
      .defaulted("similar", e.similar);
  return with_outcome(fields, e).read(in);
}

json::Status read_value(json::Reader& in, SimilarTrack& s) {
  return json::Fields("SimilarTrack")
      .required("artist", s.artist)
      .required("title", s.title)
      .required("match_weight", s.match_weight)
      .read(in);
}

json::Status read_value(json::Reader& in, TrackEnrich& e) {
  json::Fields fields("TrackEnrich");
  // The track's own members are all optional: an object holding just "fetched" is enough to read.
  // A member added later has to be defaulted as well, or caches already on disk would stop
  // loading.
  fields.defaulted("mbid", e.mbid)
      .defaulted("url", e.url)
      .defaulted("duration_ms", e.duration_ms)
      .defaulted("listeners", e.listeners)
      .defaulted("playcount", e.playcount)
      .defaulted("lastfm_artist", e.lastfm_artist)
      .defaulted("lastfm_title", e.lastfm_title)
      .defaulted("album_title", e.album_title)
      .defaulted("album_mbid", e.album_mbid)
      .defaulted("album_url", e.album_url)
      .defaulted("album_position", e.album_position)
      .defaulted("tags", e.tags)
      .defaulted("similar", e.similar);
  return with_outcome(fields, e).read(in);
}

json::Status read_value(json::Reader& in, AlbumEnrich& e) {
  json::Fields fields("AlbumEnrich");
  fields.defaulted("mbid", e.mbid)
      .defaulted("url", e.url)
      .defaulted("listeners", e.listeners)
      .defaulted("playcount", e.playcount)
      .defaulted("tags", e.tags)
      .defaulted("wiki_summary", e.wiki_summary);
  return with_outcome(fields, e).read(in);
}

void write_value(json::Writer& out, const ArtistEnrich& e) {
  out.begin_object();
  out.member("queried_name", e.queried_name);
  out.member("correction", e.correction);
  out.member("listeners", e.listeners);
  out.member("playcount", e.playcount);
  out.member("mbid", e.mbid);
  out.member("url", e.url);
  out.member("tags", e.tags);
  out.member("similar", e.similar);
  write_outcome(out, e);
  out.end_object();
}

void write_value(json::Writer& out, const SimilarTrack& s) {
  out.begin_object();
  out.member("artist", s.artist);
  out.member("title", s.title);
  // A weight that is not finite would be written as null, which no reader accepts.
  out.member("match_weight", std::isfinite(s.match_weight) ? s.match_weight : 0.0f);
  out.end_object();
}

void write_value(json::Writer& out, const TrackEnrich& e) {
  out.begin_object();
  out.member("mbid", e.mbid);
  out.member("url", e.url);
  out.member("duration_ms", e.duration_ms);
  out.member("listeners", e.listeners);
  out.member("playcount", e.playcount);
  out.member("lastfm_artist", e.lastfm_artist);
  out.member("lastfm_title", e.lastfm_title);
  out.member("album_title", e.album_title);
  out.member("album_mbid", e.album_mbid);
  out.member("album_url", e.album_url);
  out.member("album_position", e.album_position);
  out.member("tags", e.tags);
  out.member("similar", e.similar);
  write_outcome(out, e);
  out.end_object();
}

void write_value(json::Writer& out, const AlbumEnrich& e) {
  out.begin_object();
  out.member("mbid", e.mbid);
  out.member("url", e.url);
  out.member("listeners", e.listeners);
  out.member("playcount", e.playcount);
  out.member("tags", e.tags);
  out.member("wiki_summary", e.wiki_summary);
  write_outcome(out, e);
  out.end_object();
}

}  // namespace cadentia::enrich
