/*
 * Links tracks and artists to the genres and the similar items that enrichment data names for
 * them. Outside names arrive as free text, so both sides are trimmed and lower-cased before they
 * are compared, and a similar item that matches nothing in the library is dropped. Sets of emitted
 * pairs keep repeats out. Genre edges go into the graph first, the similarity edges after them in
 * a second call. The nodes must already be in the graph, since add_checked reports a missing
 * endpoint as an error.
 */
#include "cadentia/graph/enrichment_edges.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "cadentia/enrich/enrichment_data.hpp"
#include "cadentia/graph/derive.hpp"
#include "cadentia/graph/edges.hpp"
#include "cadentia/graph/normalize.hpp"
#include "cadentia/record/analysis_record.hpp"
#include "common/text/utf8.hpp"

namespace cadentia::graph {
namespace {

using ombrel::datatypes::Value;
using Pairs = std::set<std::pair<std::string, std::string>>;

std::string folded(std::string_view text) { return common::text::to_lower(normalize::trim(text)); }

// Both the library's tracks and the similar entries go through this function, so " Some Artist "
// with "A Song" meets "some artist" with "a song" under "some artist::a song".
std::string track_key(std::string_view artist, std::string_view title) {
  return folded(artist) + "::" + folded(title);
}

// Maps each artist and title key to a content hash. Tracks with a missing or blank title are left
// out, as they could not be told apart by key. When two tracks share a key, try_emplace keeps the
// one that comes first in `tracks`, so list order decides which becomes the target.
std::map<std::string, std::string> track_keys(const TrackList& tracks) {
  std::map<std::string, std::string> keys;
  for (const auto* track : tracks) {
    if (!track->tags || !track->tags->title) continue;
    if (normalize::trim(*track->tags->title).empty()) continue;
    keys.try_emplace(track_key(track_artist_id(*track), *track->tags->title), track->source.content_hash);
  }
  return keys;
}

// Lower-cased id to id; of ids equal but for case, the bytewise greatest wins.
std::map<std::string, std::string> artist_names(const ArtistCounts& artists) {
  std::map<std::string, std::string> names;
  for (const auto& [id, count] : artists) names.insert_or_assign(folded(id), id);
  return names;
}

// Emits `source` to `target` unless the pair was emitted before.
bool first_time(Pairs& emitted, const std::string& source, const std::string& target) {
  return emitted.emplace(source, target).second;
}

// Appends one IN_GENRE spec per distinct usable tag of `id`. `emitted` is shared between calls and
// must be kept for the whole run over one node type.
void add_tag_edges(std::string_view type, const std::string& id, const std::vector<std::string>& tags,
                   const Pairs& own, Pairs& emitted, std::vector<EdgeSpec>& specs) {
  for (const auto& tag : tags) {
    const std::string genre = folded(tag);
    // The order matters: first_time records the pair as it tests it, so it runs last, once the tag
    // is known to be neither blank nor the item's own genre. With own genre "rock", the tags "
    // Rock ", "Indie", "indie" leave a single edge, to "indie".
    if (genre.empty() || own.contains({id, genre}) || !first_time(emitted, id, genre)) continue;
    specs.push_back(edge(type, id, "Genre", genre, "IN_GENRE"));
  }
}

std::vector<EdgeSpec> crowd_genres(const TrackList& tracks, const ArtistCounts& artists,
                                   const enrich::EnrichmentData& enrichment) {
  // Filled from all tracks before any crowd tag is looked at. track_genre_id trims and lower-cases
  // like folded, which makes the two genre ids comparable.
  Pairs own;
  for (const auto* track : tracks) {
    if (auto genre = track_genre_id(*track)) own.emplace(track->source.content_hash, std::move(*genre));
  }
  std::vector<EdgeSpec> specs;
  Pairs track_pairs;
  for (const auto* track : tracks) {
    const auto found = enrichment.tracks.find(track->source.content_hash);
    if (found == enrichment.tracks.end()) continue;
    add_tag_edges("Track", track->source.content_hash, found->second.tags, own, track_pairs, specs);
  }
  Pairs artist_pairs;
  for (const auto& [id, count] : artists) {
    const auto found = enrichment.artists.find(id);
    // Artists have no genre tag of their own here, so the set of own pairs is empty.
    if (found != enrichment.artists.end()) add_tag_edges("Artist", id, found->second.tags, {}, artist_pairs, specs);
  }
  return specs;
}

void similar_tracks(const TrackList& tracks, const enrich::EnrichmentData& enrichment, std::vector<EdgeSpec>& specs) {
  const auto keys = track_keys(tracks);
  Pairs emitted;
  for (const auto* track : tracks) {
    const std::string& id = track->source.content_hash;
    const auto found = enrichment.tracks.find(id);
    if (found == enrichment.tracks.end()) continue;
    for (const auto& similar : found->second.similar) {
      const auto target = keys.find(track_key(similar.artist, similar.title));
      // Skips entries outside the library, a track that resolves to itself, and repeated targets.
      // Pairs are directed, so A to B and B to A may both appear; among repeats of one direction
      // the first entry's score is kept.
      if (target == keys.end() || target->second == id || !first_time(emitted, id, target->second)) continue;
      specs.push_back(edge_with("Track", id, "Track", target->second,
                                {{"score", Value::float64(static_cast<double>(similar.match_weight))}}));
    }
  }
}

void similar_artists(const ArtistCounts& artists, const enrich::EnrichmentData& enrichment,
                     std::vector<EdgeSpec>& specs) {
  const auto names = artist_names(artists);
  Pairs emitted;
  for (const auto& [id, count] : artists) {
    const auto found = enrichment.artists.find(id);
    if (found == enrichment.artists.end()) continue;
    for (const auto& name : found->second.similar) {
      const auto target = names.find(folded(name));
      // Different spellings of one name fold to the same target, so the repeat check compares
      // resolved ids and not the names as received.
      if (target == names.end() || target->second == id || !first_time(emitted, id, target->second)) continue;
      specs.push_back(edge_with("Artist", id, "Artist", target->second, {{"source", Value::string("lastfm")}}));
    }
  }
}

}  // namespace

std::expected<void, error::CadentiaError> add_enrichment_edges(DirGraph& graph, const TrackList& tracks,
                                                               const ArtistCounts& artists,
                                                               const enrich::EnrichmentData& enrichment) {
  auto genres = derive::add_checked(graph, crowd_genres(tracks, artists, enrichment), "folksonomy IN_GENRE");
  // A failure among the genre edges returns before the similarity specs are built.
  if (!genres) return genres;
  std::vector<EdgeSpec> specs;
  similar_tracks(tracks, enrichment, specs);
  similar_artists(artists, enrichment, specs);
  return derive::add_checked(graph, std::move(specs), "CROWD_SIMILAR");
}

}  // namespace cadentia::graph
