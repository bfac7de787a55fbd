/*
 * Turns analysis records into the ids of the nodes they belong to, and those ids into edge specs.
 * build_edges walks the tracks, asks the helpers above it for ids and leaves out an edge when its
 * id is absent. The artist id is worked out first because the album id is built on it. The specs
 * are only returned; adding them to a graph is left to the caller.
 */
#include "cadentia/graph/edges.hpp"

#include "cadentia/graph/normalize.hpp"
#include "cadentia/record/analysis_record.hpp"
#include "common/text/utf8.hpp"

namespace cadentia::graph {

std::string track_artist_id(const record::AnalysisRecord& record) {
  const std::optional<std::string> none;
  return normalize::artist_id(record.tags ? record.tags->artist : none);
}

std::optional<std::string> track_album_id(const record::AnalysisRecord& record, const std::string& artist) {
  if (!record.tags) return std::nullopt;
  const auto album = normalize::trimmed_tag(record.tags->album);
  if (!album) return std::nullopt;
  return artist + "|" + *album;
}

std::optional<std::string> track_genre_id(const record::AnalysisRecord& record) {
  if (!record.tags) return std::nullopt;
  const auto genre = normalize::trimmed_tag(record.tags->genre);
  if (!genre) return std::nullopt;
  return common::text::to_lower(*genre);
}

std::optional<std::string> track_decade(const record::AnalysisRecord& record) {
  if (!record.tags) return std::nullopt;
  const auto year = record.tags->original_year ? record.tags->original_year : record.tags->year;
  if (!year) return std::nullopt;
  // Integer division drops the last digit before the multiplication restores the scale: 1994 / 10
  // is 199, times 10 is 1990.
  return std::to_string(*year / 10 * 10) + "s";
}

std::vector<EdgeSpec> build_edges(const TrackList& tracks, const AlbumMap& albums, const SourceRootMap& sources) {
  std::vector<EdgeSpec> specs;
  // A track yields at most eight edges, one per call of `to` below, and an album yields one, so
  // the vector need not grow while it is filled.
  specs.reserve(tracks.size() * 8 + albums.size());
  for (const auto* track : tracks) {
    const std::string& id = track->source.content_hash;
    const auto to = [&](std::string_view type, std::string_view target, std::string_view connection) {
      specs.push_back(edge("Track", id, type, target, connection));
    };
    const std::string artist = track_artist_id(*track);
    to("Artist", artist, "BY_ARTIST");
    // A track whose hash is not in `sources` gets no source edge and is not an error.
    if (const auto source = sources.find(id); source != sources.end()) to("Source", source->second, "FROM_SOURCE");
    if (const auto album = track_album_id(*track, artist)) to("Album", *album, "ON_ALBUM");
    if (const auto genre = track_genre_id(*track)) to("Genre", *genre, "IN_GENRE");
    const auto& analysis = track->analysis;
    if (analysis.key) to("Key", *analysis.key, "IN_KEY");
    to("TempoBand", tempo_band(analysis.bpm), "IN_TEMPO_BAND");
    if (analysis.energy_level) to("EnergyLevel", std::to_string(*analysis.energy_level), "AT_ENERGY");
    if (const auto decade = track_decade(*track)) to("Decade", *decade, "FROM_DECADE");
  }
  for (const auto& [id, album] : albums) specs.push_back(edge("Album", id, "Artist", album.artist, "BY_ARTIST"));
  return specs;
}

}  // namespace cadentia::graph
