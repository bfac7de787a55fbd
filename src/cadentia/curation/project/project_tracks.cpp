#include "cadentia/curation/project/project_tracks.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "cadentia/curation/project/aggression_rule.hpp"
#include "cadentia/curation/project/detail/track_relations.hpp"
#include "cadentia/curation/project/value_rules.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/property_resolution.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"

namespace cadentia::curation::project {
namespace {

using ombrel::datatypes::Kind;
using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
using ombrel::graph::languages::cypher::executor::resolve_node_property;
using ombrel::graph::storage::NodeView;

error::CadentiaError graph_error(std::string text) { return error::CadentiaError(error::Graph{std::move(text)}); }

using ombrel::graph::languages::cypher::executor::resolve_node_property_resolved;
using ombrel::graph::storage::InternedKey;

constexpr InternedKey kTrack = InternedKey::from_name("Track");

// The Track type's id and title aliases, looked up once for the whole projection instead of at
// every read; a name resolves as the graph's alias resolution would resolve it.
class TrackAliases {
 public:
  explicit TrackAliases(const DirGraph& graph)
      : id_(alias(*graph.id_field_aliases)), title_(alias(*graph.title_field_aliases)) {}
  std::string_view resolve(std::string_view name) const {
    if (id_.has_value() && name == *id_) return "id";
    if (title_.has_value() && name == *title_) return "title";
    return name;
  }

 private:
  template <class Map>
  static std::optional<std::string_view> alias(const Map& aliases) {
    const auto found = aliases.find(std::string_view("Track"));
    if (found == aliases.end()) return std::nullopt;
    return std::string_view(found->second);
  }
  std::optional<std::string_view> id_;
  std::optional<std::string_view> title_;
};

// Reads the properties of one node by name, aliases applied.
class PropertyReads {
 public:
  PropertyReads(const NodeView& view, const DirGraph& graph, const TrackAliases& aliases)
      : view_(view), graph_(graph), aliases_(aliases) {}
  Value get(std::string_view name) const {
    if (view_.node().node_type != kTrack) return resolve_node_property(view_, name, graph_);
    const std::string_view resolved = aliases_.resolve(name);
    return resolve_node_property_resolved(view_, resolved, InternedKey::from_name(resolved), graph_);
  }
  std::optional<std::string> text(std::string_view name) const { return string_rule(get(name)); }
  std::optional<double> number(std::string_view name) const { return number_rule(get(name)); }
  bool flag(std::string_view name) const {
    const Value value = get(name);
    return value.is(Kind::Boolean) ? value.as_boolean() : true;
  }
  std::optional<std::int64_t> year() const {
    for (const std::string_view name : {"original_year", "year"}) {
      const Value value = get(name);
      if (value.is(Kind::Int64)) return value.as_int64();
    }
    return std::nullopt;
  }
  std::optional<std::string> content_hash() const {
    if (auto hash = text("content_hash")) return hash;
    return string_rule(*view_.id());
  }
  types::AggressionEvidence aggression() const {
    return aggression_evidence({get("aggression"), get("aggression_confidence"), get("aggression_forcefulness"),
                                get("aggression_harshness"), get("aggression_tension"), get("aggression_rhythm"),
                                get("aggression_model_id")});
  }

 private:
  const NodeView& view_;
  const DirGraph& graph_;
  const TrackAliases& aliases_;
};

void read_fields(const PropertyReads& reads, TrackCandidate& c) {
  c.title = reads.text("title");
  c.artist_name = reads.text("artist_name");
  c.album_name = reads.text("album_name");
  c.year = reads.year();
  c.duration_sec = reads.number("duration_sec");
  c.is_music = reads.flag("is_music");
  c.is_canonical = reads.flag("is_canonical");
  c.quality_tier = reads.text("quality_tier");
  c.recording_quality = reads.number("recording_quality");
  c.popularity = reads.number("popularity");
  c.energy = reads.number("energy");
  c.arousal_index = reads.number("arousal_index");
  c.tension_index = reads.number("tension_index");
  c.valence_index = reads.number("valence_index");
  c.vocalness = reads.number("vocalness");
  c.flow_smoothness = reads.number("flow_smoothness");
  c.bpm = reads.number("bpm");
  c.bpm_confidence = reads.number("bpm_confidence");
  c.camelot = reads.text("camelot");
  c.aggression = reads.aggression();
}

std::vector<std::string> sorted_keys(std::vector<std::string>& keys) {
  std::ranges::sort(keys);
  const auto repeated = std::ranges::unique(keys);
  keys.erase(repeated.begin(), repeated.end());
  return std::move(keys);
}

void take_relations(detail::RelationMap& relations, std::uint32_t node, TrackCandidate& c) {
  detail::TrackRelations r;
  if (auto entry = relations.extract(node)) r = std::move(entry.mapped());
  if (r.artist_key.has_value()) {
    c.artist_key = std::move(*r.artist_key);
  } else if (c.artist_name.has_value()) {
    c.artist_key = group_key(*c.artist_name);
  }
  if (c.album_name.has_value()) c.album_key = group_key(*c.album_name);
  c.song_key = std::move(r.song_key);
  c.styles = sorted_keys(r.styles);
  c.genres = sorted_keys(r.genres);
  c.decades = sorted_keys(r.decades);
}

// Fills `c`, a fresh candidate, from Track node `node`.
std::expected<void, error::CadentiaError> project_track(const DirGraph& graph, std::uint32_t node,
                                                        const TrackAliases& aliases, detail::RelationMap& relations,
                                                        const ombrel::graph::schema::EmbeddingStore* store,
                                                        TrackCandidate& c) {
  const auto view = graph.backend.node_view(node);
  if (!view.has_value()) return std::unexpected(graph_error(fmt::format("Track index {} has no node", node)));
  const PropertyReads reads(*view, graph, aliases);
  auto hash = reads.content_hash();
  if (!hash.has_value()) return std::unexpected(graph_error("Track has no string content_hash"));
  c.content_hash = std::move(*hash);
  read_fields(reads, c);
  take_relations(relations, node, c);
  if (store != nullptr) {
    if (const auto vector = store->get_embedding(node)) c.embedding.emplace(vector->begin(), vector->end());
  }
  return {};
}

// Sorts stably by content hash bytes. A candidate is large, so the order is found on indices
// and each candidate is moved once; a list already in order (as a build writes it) stays.
void sort_by_hash(std::vector<TrackCandidate>& candidates) {
  if (std::ranges::is_sorted(candidates, {}, &TrackCandidate::content_hash)) return;
  std::vector<std::uint32_t> order(candidates.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::stable_sort(order, {}, [&](std::uint32_t i) -> const std::string& { return candidates[i].content_hash; });
  std::vector<TrackCandidate> sorted;
  sorted.reserve(candidates.size());
  for (const std::uint32_t i : order) sorted.push_back(std::move(candidates[i]));
  candidates = std::move(sorted);
}

}  // namespace

std::optional<std::string> prop_string(const NodeView& view, const DirGraph& graph) {
  return string_rule(resolve_node_property(view, "mbid", graph));
}

std::expected<std::vector<TrackCandidate>, error::CadentiaError> project_tracks(const DirGraph& graph) {
  // Disk reads park the records they return in the query arenas, which live as long as this.
  const auto query = graph.backend.begin_query();
  const auto listed = graph.type_indices.get("Track");
  const std::vector<std::uint32_t> tracks = listed.has_value() ? listed->to_vec() : std::vector<std::uint32_t>{};
  detail::RelationMap relations = detail::gather_relations(graph, tracks.size());
  const auto* store = graph.embedding_store("Track", "similarity");
  const TrackAliases aliases(graph);
  std::vector<TrackCandidate> out;
  out.reserve(tracks.size());
  for (const std::uint32_t node : tracks) {
    auto done = project_track(graph, node, aliases, relations, store, out.emplace_back());
    if (!done.has_value()) return std::unexpected(std::move(done.error()));
  }
  sort_by_hash(out);
  return out;
}

std::expected<std::map<std::string, TrackCandidate>, error::CadentiaError> candidate_map(const DirGraph& graph) {
  auto candidates = project_tracks(graph);
  if (!candidates.has_value()) return std::unexpected(std::move(candidates.error()));
  std::map<std::string, TrackCandidate> map;
  for (TrackCandidate& c : *candidates) {
    std::string key = c.content_hash;
    map.insert_or_assign(std::move(key), std::move(c));
  }
  return map;
}

}  // namespace cadentia::curation::project
