/*
 * Refines an earlier song grouping for tracks whose artist is only a placeholder, and writes songs
 * and canonical flags into the graph. A placeholder track takes over the key of a known song when
 * its title points to exactly one such song and a similarity pair backs it up; the other tracks
 * keep their own key, and the whole list is then grouped again. The graph writers take finished
 * groups and flags, so they depend on the regrouping having been done first.
 */
#include "cadentia/graph/song_nodes.hpp"

#include <map>
#include <set>
#include <unordered_set>

#include "cadentia/graph/derive.hpp"
#include "cadentia/graph/edges.hpp"
#include "cadentia/record/analysis_record.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"

namespace cadentia::graph::song {
namespace {

using Texts = std::vector<std::optional<std::string>>;
using PairSet = std::set<std::pair<std::string_view, std::string_view>>;

// Plain ASCII tests, so the result does not depend on the locale.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The similar pairs that name one of `tracks`, each ordered.
PairSet similar_pairs(const std::vector<derive::SimEdge>& similar, const std::unordered_set<std::string_view>& tracks) {
  // The set holds views into the edges' hashes, so `similar` must outlive it.
  PairSet pairs;
  if (tracks.empty()) return pairs;
  for (const auto& edge : similar) {
    std::string_view a = edge.from_hash, b = edge.to_hash;
    if (!tracks.contains(a) && !tracks.contains(b)) continue;
    // The smaller hash goes first, so an edge and its reverse become one entry. `paired` orders
    // its arguments the same way, and the lookup would miss pairs if the two differed.
    if (b < a) std::swap(a, b);
    pairs.emplace(a, b);
  }
  return pairs;
}

bool paired(const PairSet& pairs, std::string_view a, std::string_view b) {
  if (b < a) std::swap(a, b);
  return pairs.contains({a, b});
}

// The key of the one known song the track's title names, when the track is similar to one of
// its members.
std::optional<std::string> adopted_key(const record::AnalysisRecord& track,
                                       const std::map<std::string, std::vector<const SongGroup*>>& titles,
                                       const PairSet& pairs) {
  const auto found = titles.find(normalized_record_title(track));
  // Two known songs with the same title, say by different artists, make the title ambiguous, so
  // neither is adopted. Without similar pairs there is nothing to confirm a match by title.
  if (found == titles.end() || found->second.size() != 1 || pairs.empty()) return std::nullopt;
  const SongGroup& group = *found->second.front();
  for (const auto& member : group.members) {
    // One similar member is enough; the track need not be similar to the whole group.
    if (paired(pairs, member, track.source.content_hash)) return group.key;
  }
  return std::nullopt;
}

}  // namespace

bool is_placeholder_artist(std::string_view artist) {
  if (artist == "Unknown Artist" || artist == "Artiest onbekend") return true;
  // The length is tested first so that the four indexed characters exist. "TJT4 mix" matches,
  // while "tjt" alone does not. The two full names above are compared with their exact case.
  return artist.size() >= 4 && ascii_lower(artist[0]) == 't' && ascii_lower(artist[1]) == 'j' &&
         ascii_lower(artist[2]) == 't' && is_ascii_digit(artist[3]);
}

SongGrouping refine_songs(const TrackList& tracks, const OptionalNumbers& qualities, const std::vector<bool>& matches,
                          const std::vector<SongGroup>& initial, const std::vector<derive::SimEdge>& similar) {
  std::map<std::string, std::vector<const SongGroup*>> titles;
  for (const auto& group : initial) {
    // Groups under a placeholder artist are left out, so a track cannot be moved from one
    // placeholder to another. The map points into `initial`, which has to stay in place until the
    // keys are made.
    if (!is_placeholder_artist(group.artist)) titles[group.title].push_back(&group);
  }
  // Only a placeholder-artist track looks for its similar pairs.
  std::vector<bool> placeholder;
  std::unordered_set<std::string_view> placeholders;
  for (const auto* track : tracks) {
    // Kept by position as well as by hash: the flags drive the key loop below, the hashes select
    // the edges.
    placeholder.push_back(is_placeholder_artist(track_artist_id(*track)));
    if (placeholder.back()) placeholders.insert(track->source.content_hash);
  }
  const PairSet pairs = similar_pairs(similar, placeholders);
  std::vector<std::string> keys;
  keys.reserve(tracks.size());
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    std::optional<std::string> key;
    if (placeholder[i]) key = adopted_key(*tracks[i], titles, pairs);
    // A placeholder track that adopts no key falls back to its own, so it can still be grouped
    // with tracks of the same key. `keys` gets one entry per track, as the grouping needs.
    keys.push_back(key ? std::move(*key) : version_key(*tracks[i]));
  }
  return group_songs_by_keys(tracks, qualities, matches, keys);
}

std::expected<void, error::CadentiaError> update_canonical_flags(DirGraph& graph, const TrackList& tracks,
                                                                 const std::vector<bool>& canonical) {
  if (tracks.empty()) return {};
  Texts hashes;
  std::vector<std::optional<bool>> flags;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    // Hashes and flags are paired by position, so `canonical` must have a flag for each track, in
    // the same order.
    hashes.emplace_back(tracks[i]->source.content_hash);
    flags.emplace_back(canonical[i]);
  }
  auto table = build_df({{"content_hash", ColumnType::String, std::move(hashes)},
                         {"is_canonical", ColumnType::Boolean, std::move(flags)}});
  if (!table) return std::unexpected(std::move(table.error()));
  auto report =
      ombrel::graph::mutation::add_nodes(graph, std::move(*table), "Track", "content_hash", std::nullopt, "update");
  if (!report) return std::unexpected(graph_error(std::move(report.error())));
  return {};
}

std::expected<void, error::CadentiaError> add_songs(DirGraph& graph, const std::vector<SongGroup>& groups) {
  if (groups.empty()) return {};
  Texts ids, titles, artists, canonical;
  std::vector<std::optional<std::int64_t>> versions;
  std::vector<EdgeSpec> specs;
  for (const auto& group : groups) {
    ids.emplace_back(group.key);
    titles.emplace_back(group.title);
    artists.emplace_back(group.artist);
    versions.emplace_back(static_cast<std::int64_t>(group.members.size()));
    canonical.emplace_back(group.canonical_hash);
    // The relationships are collected here but added after the Song nodes they end at.
    for (const auto& member : group.members) specs.push_back(edge("Track", member, "Song", group.key, "VERSION_OF"));
  }
  auto added = add_table(graph,
                         {{"id", ColumnType::String, std::move(ids)},
                          {"title", ColumnType::String, std::move(titles)},
                          {"artist", ColumnType::String, std::move(artists)},
                          {"n_versions", ColumnType::Int64, std::move(versions)},
                          {"canonical_hash", ColumnType::String, std::move(canonical)}},
                         "Song", "id", "title");
  // If the nodes cannot be added, the error goes back to the caller and no relationship is
  // attempted.
  if (!added) return added;
  return derive::add_checked(graph, std::move(specs), "VERSION_OF");
}

}  // namespace cadentia::graph::song
