#pragma once
// Why an ordered playlist scores as it does: per track its fits to the policy's targets and
// arc and, under a brief with reference seeds, where it stands against them; the transitions;
// and a summary of the audit.
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "cadentia/curation/project/project_tracks.hpp"
#include "cadentia/curation/types/playlist_audit.hpp"
#include "cadentia/curation/types/playlist_brief.hpp"
#include "cadentia/curation/types/playlist_explanation.hpp"
#include "cadentia/curation/types/playlist_policy.hpp"
#include "cadentia/error/cadentia_error.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}

namespace cadentia::curation::audit {

// One entry per id of `track_ids` that names a candidate, at its place in the list; the
// transitions of the playlist audit; and the summary of that audit.
types::PlaylistExplanation explain_playlist(const project::CandidateMap& candidates,
                                            std::span<const std::string> track_ids,
                                            const types::PlaylistPolicy& policy);

// As explain_playlist, each entry then given its seed rows when the brief names reference
// seeds and the policy has seed targets; the summary is that of the brief audit.
types::PlaylistExplanation explain_playlist_for_brief(const project::CandidateMap& candidates,
                                                      std::span<const std::string> track_ids,
                                                      const types::PlaylistBrief& brief,
                                                      const types::PlaylistPolicy& policy);

// The same over the graph's projection, made once; each fails only with the projection's error.
[[nodiscard]] std::expected<types::PlaylistExplanation, error::CadentiaError> explain_playlist(
    const ombrel::graph::dir_graph::DirGraph& graph, std::span<const std::string> track_ids,
    const types::PlaylistPolicy& policy);
[[nodiscard]] std::expected<types::PlaylistExplanation, error::CadentiaError> explain_playlist_for_brief(
    const ombrel::graph::dir_graph::DirGraph& graph, std::span<const std::string> track_ids,
    const types::PlaylistBrief& brief, const types::PlaylistPolicy& policy);

// The counts line "{tracks} tracks, {artists} artists, audit passed|failed", then one line
// "{code}: {message}" per issue.
std::vector<std::string> summary_lines(const types::PlaylistAudit& audit);

}  // namespace cadentia::curation::audit
