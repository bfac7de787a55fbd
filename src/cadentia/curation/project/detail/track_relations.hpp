#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ombrel::graph::dir_graph {
class DirGraph;
}

namespace cadentia::curation::project::detail {

// What a Track's relation edges say about it; lives only during one projection. The key
// lists are unordered and may repeat until the candidate takes them.
struct TrackRelations {
  std::optional<std::string> artist_key{};  // the smallest group key of its artists' MBIDs
  std::optional<std::string> song_key{};    // the id of its last VERSION_OF target, untrimmed
  std::vector<std::string> styles{};
  std::vector<std::string> genres{};
  std::vector<std::string> decades{};
};

// Track node index to its relations.
using RelationMap = std::unordered_map<std::uint32_t, TrackRelations>;

// One pass over the graph's edges in ascending edge index: every IN_GENRE, IN_STYLE,
// BY_ARTIST, VERSION_OF and FROM_DECADE edge from a Track to a node whose id is a non-blank
// String adds to its source's relations; any other edge is skipped. The caller holds the
// graph's query scope; `tracks` is the number of Track nodes, to size the map.
RelationMap gather_relations(const ombrel::graph::dir_graph::DirGraph& graph, std::size_t tracks);

}  // namespace cadentia::curation::project::detail
