#pragma once
#include <expected>

#include "cadentia/graph/node_tables.hpp"
#include "cadentia/graph/features.hpp"

namespace cadentia::graph {

// Crowd tags as IN_GENRE from tracks and artists (a track's own genre tag is not repeated),
// then Last.fm's similar tracks and artists as CROWD_SIMILAR, each pair once.
[[nodiscard]] std::expected<void, error::CadentiaError> add_enrichment_edges(DirGraph& graph, const TrackList& tracks,
                                                                             const ArtistCounts& artists,
                                                                             const enrich::EnrichmentData& enrichment);

}  // namespace cadentia::graph
