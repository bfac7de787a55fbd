#pragma once
// The audit of an ordered list of track ids under a policy, independent of how it was made.
#include <expected>
#include <limits>
#include <span>
#include <string>

#include "cadentia/curation/project/project_tracks.hpp"
#include "cadentia/curation/types/playlist_audit.hpp"
#include "cadentia/curation/types/playlist_policy.hpp"
#include "cadentia/error/cadentia_error.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}

namespace cadentia::curation::audit {

// The tolerance of every audit threshold, given in the measured value's favour.
inline constexpr double kAuditEpsilon = std::numeric_limits<double>::epsilon();

// The audit of `track_ids` (content hashes, compared byte for byte) against `candidates`:
// metrics, the transitions of the tracks found, in list order, and every finding as an issue.
// Issues about one id carry its place in `track_ids`; transitions and artist gaps count the
// tracks found. Request problems are issues, never failures.
types::PlaylistAudit audit_playlist(const project::CandidateMap& candidates, std::span<const std::string> track_ids,
                                    const types::PlaylistPolicy& policy);

// The same over the graph's projection; fails only with the projection's error.
[[nodiscard]] std::expected<types::PlaylistAudit, error::CadentiaError> audit_playlist(
    const ombrel::graph::dir_graph::DirGraph& graph, std::span<const std::string> track_ids,
    const types::PlaylistPolicy& policy);

// True when no issue has severity error.
bool no_errors(std::span<const types::AuditIssue> issues);

}  // namespace cadentia::curation::audit
