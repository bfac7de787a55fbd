#pragma once
// The playlist audit with the checks of the brief that asked for the playlist.
#include <expected>
#include <span>
#include <string>

#include "cadentia/curation/project/project_tracks.hpp"
#include "cadentia/curation/types/playlist_audit.hpp"
#include "cadentia/curation/types/playlist_brief.hpp"
#include "cadentia/curation/types/playlist_policy.hpp"
#include "cadentia/error/cadentia_error.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}

namespace cadentia::curation::audit {

// The playlist audit of `track_ids`, then the brief's issues appended (unsupported intents,
// count, duration, preset, the seeds, the seed settings and each track's seed findings, the
// last at the track's place in `track_ids`); `passed` is set again over them all. The metrics
// and transitions stay those of the playlist audit.
types::PlaylistAudit audit_playlist_for_brief(const project::CandidateMap& candidates,
                                              std::span<const std::string> track_ids, const types::PlaylistBrief& brief,
                                              const types::PlaylistPolicy& policy);

// The same over the graph's projection; fails only with the projection's error.
[[nodiscard]] std::expected<types::PlaylistAudit, error::CadentiaError> audit_playlist_for_brief(
    const ombrel::graph::dir_graph::DirGraph& graph, std::span<const std::string> track_ids,
    const types::PlaylistBrief& brief, const types::PlaylistPolicy& policy);

}  // namespace cadentia::curation::audit
