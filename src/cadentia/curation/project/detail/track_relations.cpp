#include "cadentia/curation/project/detail/track_relations.hpp"

#include <string_view>

#include "cadentia/curation/project/project_tracks.hpp"
#include "cadentia/curation/project/value_rules.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/property_resolution.hpp"

namespace cadentia::curation::project::detail {
namespace {

using ombrel::graph::dir_graph::DirGraph;
using ombrel::graph::storage::InternedKey;
using ombrel::graph::storage::NodeView;

enum class Relation : std::uint8_t { kGenre, kStyle, kArtist, kVersion, kDecade };

constexpr InternedKey kInGenre = InternedKey::from_name("IN_GENRE");
constexpr InternedKey kInStyle = InternedKey::from_name("IN_STYLE");
constexpr InternedKey kByArtist = InternedKey::from_name("BY_ARTIST");
constexpr InternedKey kVersionOf = InternedKey::from_name("VERSION_OF");
constexpr InternedKey kFromDecade = InternedKey::from_name("FROM_DECADE");
constexpr InternedKey kTrack = InternedKey::from_name("Track");
constexpr InternedKey kArtist = InternedKey::from_name("Artist");

// None for every other edge type, a key without a registered name among them.
std::optional<Relation> relation_of(InternedKey type) {
  if (type == kInGenre) return Relation::kGenre;
  if (type == kInStyle) return Relation::kStyle;
  if (type == kByArtist) return Relation::kArtist;
  if (type == kVersionOf) return Relation::kVersion;
  if (type == kFromDecade) return Relation::kDecade;
  return std::nullopt;
}

// What one target adds through one kind of edge: the group keys of a genre, decade or style
// (a style's id and name), the song id, or the artist's MBID key (none for an artist without
// one). Empty when the target's id is not a usable String, so the edge is skipped.
using Contribution = std::optional<std::vector<std::string>>;

Contribution contribution_of(const DirGraph& graph, std::uint32_t target, Relation relation) {
  const auto view = graph.backend.node_view(target);
  if (!view.has_value()) return std::nullopt;
  const auto target_id = graph.backend.get_node_id(target);
  std::optional<std::string> id = target_id.has_value() ? string_rule(*target_id) : std::nullopt;
  if (!id.has_value()) return std::nullopt;
  std::vector<std::string> keys;
  switch (relation) {
    case Relation::kGenre:
    case Relation::kDecade: keys.push_back(group_key(*id)); break;
    case Relation::kStyle: {
      keys.push_back(group_key(*id));
      const auto name = string_rule(ombrel::graph::languages::cypher::executor::resolve_node_property(*view, "name", graph));
      if (name.has_value()) keys.push_back(group_key(*name));
      break;
    }
    case Relation::kVersion: keys.push_back(std::move(*id)); break;
    case Relation::kArtist: {
      if (view->node().node_type != kArtist) break;
      const auto mbid = prop_string(*view, graph);
      if (!mbid.has_value()) break;
      if (std::string key = group_key(*mbid); !key.empty()) keys.push_back(std::move(key));
      break;
    }
  }
  return keys;
}

void add_to(TrackRelations& relations, Relation relation, const std::vector<std::string>& keys) {
  switch (relation) {
    case Relation::kGenre: relations.genres.insert(relations.genres.end(), keys.begin(), keys.end()); break;
    case Relation::kStyle: relations.styles.insert(relations.styles.end(), keys.begin(), keys.end()); break;
    case Relation::kDecade: relations.decades.insert(relations.decades.end(), keys.begin(), keys.end()); break;
    case Relation::kVersion: relations.song_key = keys.front(); break;
    case Relation::kArtist:
      if (!keys.empty() && (!relations.artist_key.has_value() || keys.front() < *relations.artist_key)) {
        relations.artist_key = keys.front();
      }
      break;
  }
}

}  // namespace

RelationMap gather_relations(const DirGraph& graph, std::size_t tracks) {
  RelationMap map;
  map.reserve(tracks);
  // Many tracks share a genre, decade, style or artist: each target's keys are made once.
  std::unordered_map<std::uint64_t, Contribution> made;
  // A build writes each kind of edge track by track, so neighbouring edges mostly share a source.
  std::optional<std::uint32_t> last_source;
  TrackRelations* last_relations = nullptr;  // null while the last source is not a Track
  for (const auto& [source, target, type] : graph.backend.edge_endpoint_keys()) {
    const auto relation = relation_of(type);
    if (!relation.has_value()) continue;
    if (source != last_source) {
      last_source = source;
      const auto from = graph.backend.node_view(source);
      last_relations = from.has_value() && from->node().node_type == kTrack ? &map[source] : nullptr;
    }
    if (last_relations == nullptr) continue;
    const std::uint64_t slot = (std::uint64_t{target} << 3) | static_cast<std::uint8_t>(*relation);
    auto found = made.find(slot);
    if (found == made.end()) found = made.emplace(slot, contribution_of(graph, target, *relation)).first;
    if (found->second.has_value()) add_to(*last_relations, *relation, *found->second);
  }
  return map;
}

}  // namespace cadentia::curation::project::detail
