#include "cadentia/curation/project/detail/track_relations.hpp"

#include <string_view>

#include "cadentia/curation/project/project_tracks.hpp"
#include "cadentia/curation/project/value_rules.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/property_resolution.hpp"

namespace cadentia::curation::project::detail {
namespace {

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

void add_style(TrackRelations& relations, const std::string& id, const NodeView& style,
               const ombrel::graph::dir_graph::DirGraph& graph) {
  relations.styles.insert(group_key(id));
  const auto name = string_rule(ombrel::graph::languages::cypher::executor::resolve_node_property(style, "name", graph));
  if (name.has_value()) relations.styles.insert(group_key(*name));
}

void add_artist(TrackRelations& relations, const NodeView& artist, const ombrel::graph::dir_graph::DirGraph& graph) {
  if (artist.node().node_type != kArtist) return;
  const auto mbid = prop_string(artist, graph);
  if (!mbid.has_value()) return;
  std::string key = group_key(*mbid);
  if (key.empty()) return;
  if (!relations.artist_key.has_value() || key < *relations.artist_key) relations.artist_key = std::move(key);
}

}  // namespace

RelationMap gather_relations(const ombrel::graph::dir_graph::DirGraph& graph) {
  RelationMap map;
  const auto& backend = graph.backend;
  for (const auto& [source, target, type] : backend.edge_endpoint_keys()) {
    const auto relation = relation_of(type);
    if (!relation.has_value()) continue;
    const auto from = backend.node_view(source);
    if (!from.has_value() || from->node().node_type != kTrack) continue;
    const auto to = backend.node_view(target);
    if (!to.has_value()) continue;
    const auto target_id = backend.get_node_id(target);
    std::optional<std::string> id = target_id.has_value() ? string_rule(*target_id) : std::nullopt;
    if (!id.has_value()) continue;
    TrackRelations& relations = map[source];
    switch (*relation) {
      case Relation::kGenre: relations.genres.insert(group_key(*id)); break;
      case Relation::kStyle: add_style(relations, *id, *to, graph); break;
      case Relation::kDecade: relations.decades.insert(group_key(*id)); break;
      case Relation::kVersion: relations.song_key = std::move(*id); break;
      case Relation::kArtist: add_artist(relations, *to, graph); break;
    }
  }
  return map;
}

}  // namespace cadentia::curation::project::detail
