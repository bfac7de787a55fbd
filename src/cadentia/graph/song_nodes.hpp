#pragma once
#include <expected>
#include <vector>

#include "cadentia/graph/node_tables.hpp"
#include "cadentia/graph/similar_to.hpp"
#include "cadentia/graph/song.hpp"

namespace cadentia::graph::song {

// "Unknown Artist", "Artiest onbekend", or "tjt" (any case) and a digit at the start.
bool is_placeholder_artist(std::string_view artist);

// Regroups the songs after moving each placeholder-artist track whose title names exactly one
// known song, and which is similar to one of its tracks, into that song.
SongGrouping refine_songs(const TrackList& tracks, const OptionalNumbers& qualities, const std::vector<bool>& matches,
                          const std::vector<SongGroup>& initial, const std::vector<derive::SimEdge>& similar);

// Rewrites every Track node's is_canonical with `canonical` (one flag per track).
[[nodiscard]] std::expected<void, error::CadentiaError> update_canonical_flags(DirGraph& graph,
                                                                               const TrackList& tracks,
                                                                               const std::vector<bool>& canonical);

// One Song node per group and a VERSION_OF relationship from each of its tracks.
[[nodiscard]] std::expected<void, error::CadentiaError> add_songs(DirGraph& graph,
                                                                  const std::vector<SongGroup>& groups);

}  // namespace cadentia::graph::song
