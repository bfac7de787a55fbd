#pragma once
#include <expected>
#include <map>
#include <string>
#include <vector>

#include "cadentia/graph/features.hpp"
#include "cadentia/graph/node_tables.hpp"

namespace cadentia::graph {

// Content hash to the root of the source its track was taken from.
using SourceRootMap = std::map<std::string, std::string>;

// The Track node table: 84 columns, 88 when `enrichment` is given (its Last.fm track ids, link
// and original album). Every per-track list has one entry per track.
std::vector<ColumnSpec> track_columns(
    const TrackList& tracks, const SourceRootMap& source_roots, const enrich::EnrichmentData* enrichment,
    const std::vector<CurveFeatures>& curves, const std::vector<CompositeAxes>& axes,
    const TrackPopularityColumns& popularity, const std::vector<bool>& canonical);

// Loads track_columns as "Track" nodes keyed by "content_hash", titled by "title"; nothing
// without tracks.
[[nodiscard]] std::expected<void, error::CadentiaError> add_tracks(
    DirGraph& graph, const TrackList& tracks, const SourceRootMap& source_roots,
    const enrich::EnrichmentData* enrichment, const std::vector<CurveFeatures>& curves,
    const std::vector<CompositeAxes>& axes, const TrackPopularityColumns& popularity,
    const std::vector<bool>& canonical);

}  // namespace cadentia::graph
