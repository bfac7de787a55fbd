#pragma once
// The library as curation sees it: one candidate per Track node, read once from the graph.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cadentia/curation/project/candidate_map.hpp"
#include "cadentia/curation/project/track_candidate.hpp"
#include "cadentia/error/cadentia_error.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}
namespace ombrel::graph::storage {
class NodeView;
}

namespace cadentia::curation::project {

// Every Track node of `graph` as a candidate, sorted stably by content hash bytes (equal hashes
// keep the type index order). Reads only, through the engine's read API, and keeps nothing.
// Fails with a Graph error "Track index {} has no node" or "Track has no string content_hash";
// a missing or ill-typed property otherwise leaves its field empty (the flags true). A graph
// without Track nodes gives an empty list.
[[nodiscard]] std::expected<std::vector<TrackCandidate>, error::CadentiaError> project_tracks(
    const ombrel::graph::dir_graph::DirGraph& graph);

// The projection keyed by content hash; of two candidates with one hash the later one stays.
[[nodiscard]] std::expected<CandidateMap, error::CadentiaError> candidate_map(
    const ombrel::graph::dir_graph::DirGraph& graph);

// The node's `mbid` property by the string rule, untrimmed.
std::optional<std::string> prop_string(const ombrel::graph::storage::NodeView& view,
                                       const ombrel::graph::dir_graph::DirGraph& graph);

}  // namespace cadentia::curation::project
