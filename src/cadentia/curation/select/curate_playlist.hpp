#pragma once
// The curation run: from a built graph, a brief and a resolved policy to an audited, explained
// playlist.
#include <expected>

#include "cadentia/curation/types/curated_playlist.hpp"
#include "cadentia/curation/types/playlist_brief.hpp"
#include "cadentia/curation/types/playlist_policy.hpp"
#include "cadentia/error/cadentia_error.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}

namespace cadentia::curation::select {

// Projects the graph once, places the pinned seeds, selects eligible tracks within the
// diversity caps (longest first when the greedy choice misses the brief's duration), orders them
// by beam search, repairs the order once when the audit finds ordering issues, and returns the
// playlist with its audit, explanation and the graph's build fingerprint. Every problem with the
// request is an error issue in the audit, never a failure; a playlist short of its target is
// refused with the values that let the library fill it, worked out by running the relaxed request
// itself. The run fails only with the projection's error. The same inputs always give the same
// result.
[[nodiscard]] std::expected<types::CuratedPlaylist, error::CadentiaError> curate_playlist(
    const ombrel::graph::dir_graph::DirGraph& graph, const types::PlaylistBrief& brief,
    const types::PlaylistPolicy& policy);

}  // namespace cadentia::curation::select
