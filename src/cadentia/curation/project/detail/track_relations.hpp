#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

namespace ombrel::graph::dir_graph {
class DirGraph;
}

namespace cadentia::curation::project::detail {

// What a Track's relation edges say about it; lives only during one projection.
struct TrackRelations {
  std::optional<std::string> artist_key{};  // the smallest group key of its artists' MBIDs
  std::optional<std::string> song_key{};    // the id of its last VERSION_OF target, untrimmed
  std::set<std::string> styles{};
  std::set<std::string> genres{};
  std::set<std::string> decades{};
};

// Track node index to its relations.
using RelationMap = std::unordered_map<std::uint32_t, TrackRelations>;

// One pass over the graph's edges in ascending edge index: every IN_GENRE, IN_STYLE,
// BY_ARTIST, VERSION_OF and FROM_DECADE edge from a Track to a node whose id is a non-blank
// String adds to its source's relations; any other edge is skipped. The caller holds the
// graph's query scope.
RelationMap gather_relations(const ombrel::graph::dir_graph::DirGraph& graph);

}  // namespace cadentia::curation::project::detail
