#pragma once
#include <optional>
#include <string>
#include <vector>

#include "cadentia/graph/features.hpp"
#include "cadentia/graph/node_tables.hpp"
#include "cadentia/graph/tracks.hpp"

namespace cadentia::graph {

// The ids a track's structural relationships point at; the node tables use the same rules.
std::string track_artist_id(const record::AnalysisRecord& record);
// The artist id, "|" and the trimmed album tag; nothing without a usable album tag.
std::optional<std::string> track_album_id(const record::AnalysisRecord& record, const std::string& artist);
// The trimmed genre tag in lower case; nothing without a usable genre tag.
std::optional<std::string> track_genre_id(const record::AnalysisRecord& record);
// The decade of the original year, else of the year, as "1990s".
std::optional<std::string> track_decade(const record::AnalysisRecord& record);

// Every track to its artist, source, album, genre, key, tempo band, energy level and decade,
// then every album to its artist.
std::vector<EdgeSpec> build_edges(const TrackList& tracks, const AlbumMap& albums, const SourceRootMap& sources);

}  // namespace cadentia::graph
