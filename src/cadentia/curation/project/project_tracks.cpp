#include "cadentia/curation/project/project_tracks.hpp"

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "cadentia/curation/project/aggression_rule.hpp"
#include "cadentia/curation/project/album_identity.hpp"
#include "cadentia/curation/project/detail/track_reads.hpp"
#include "cadentia/curation/project/detail/track_relations.hpp"
#include "cadentia/curation/project/value_rules.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/values/property_resolution.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"

namespace cadentia::curation::project {
namespace {

using ombrel::datatypes::Kind;
using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
using ombrel::graph::languages::cypher::executor::resolve_node_property;
using ombrel::graph::schema::EmbeddingStore;
using ombrel::graph::storage::NodeView;

error::CadentiaError graph_error(std::string text) { return error::CadentiaError(error::Graph{std::move(text)}); }

using detail::TrackField;

// The reads of one node.
class PropertyReads {
 public:
  PropertyReads(const NodeView& view, detail::TrackReads& reads) : node_(reads.at(view)), reads_(reads) {}
  Value get(TrackField field) const { return reads_.value(node_, field); }
  std::optional<std::string> text(TrackField field) const { return reads_.text(node_, field); }
  std::optional<double> number(TrackField field) const { return reads_.number(node_, field); }
  bool flag(TrackField field) const {
    const Value value = get(field);
    return value.is(Kind::Boolean) ? value.as_boolean() : true;
  }
  std::optional<std::int64_t> year() const {
    for (const TrackField field : {TrackField::kOriginalYear, TrackField::kYear}) {
      const Value value = get(field);
      if (value.is(Kind::Int64)) return value.as_int64();
    }
    return std::nullopt;
  }
  std::optional<std::string> content_hash() const {
    if (auto hash = text(TrackField::kContentHash)) return hash;
    return string_rule(*node_.view.id());
  }
  types::AggressionEvidence aggression() const {
    // Most libraries hold no aggression analysis; when the columns show all seven properties
    // absent, the evidence is that of seven Nulls without reading each.
    static constexpr TrackField kFields[] = {
        TrackField::kAggression, TrackField::kAggressionConfidence, TrackField::kAggressionForcefulness,
        TrackField::kAggressionHarshness, TrackField::kAggressionTension, TrackField::kAggressionRhythm,
        TrackField::kAggressionModelId};
    static const types::AggressionEvidence kOfNulls = aggression_evidence(AggressionValues{});
    if (reads_.all_null(node_, kFields)) return kOfNulls;
    return aggression_evidence({get(TrackField::kAggression), get(TrackField::kAggressionConfidence),
                                get(TrackField::kAggressionForcefulness), get(TrackField::kAggressionHarshness),
                                get(TrackField::kAggressionTension), get(TrackField::kAggressionRhythm),
                                get(TrackField::kAggressionModelId)});
  }

 private:
  detail::TrackReads::Node node_;
  detail::TrackReads& reads_;
};

void read_fields(const PropertyReads& reads, TrackCandidate& c) {
  c.title = reads.text(TrackField::kTitle);
  c.artist_name = reads.text(TrackField::kArtistName);
  c.album_name = reads.text(TrackField::kAlbumName);
  c.year = reads.year();
  c.duration_sec = reads.number(TrackField::kDurationSec);
  c.is_music = reads.flag(TrackField::kIsMusic);
  c.is_canonical = reads.flag(TrackField::kIsCanonical);
  c.quality_tier = reads.text(TrackField::kQualityTier);
  c.recording_quality = reads.number(TrackField::kRecordingQuality);
  c.popularity = reads.number(TrackField::kPopularity);
  c.energy = reads.number(TrackField::kEnergy);
  c.arousal_index = reads.number(TrackField::kArousalIndex);
  c.tension_index = reads.number(TrackField::kTensionIndex);
  c.valence_index = reads.number(TrackField::kValenceIndex);
  c.vocalness = reads.number(TrackField::kVocalness);
  c.flow_smoothness = reads.number(TrackField::kFlowSmoothness);
  c.bpm = reads.number(TrackField::kBpm);
  c.bpm_confidence = reads.number(TrackField::kBpmConfidence);
  c.camelot = reads.text(TrackField::kCamelot);
  c.aggression = reads.aggression();
}

// The tracks' similarity vectors, read where they lie in the graph's store and sharing its
// handle: a write to the graph copies a store that others hold before changing it, so the
// vectors stay as they were read.
class EmbeddingReads {
 public:
  explicit EmbeddingReads(const DirGraph& graph) {
    const EmbeddingStore* store = graph.embedding_store("Track", "similarity");
    for (const auto& [key, held] : graph.embeddings) {
      if (store != nullptr && held.get() == store) store_ = held;
    }
  }

  // The node's vector, or none.
  std::optional<Embedding> of(std::uint32_t node) const {
    if (store_ == nullptr) return std::nullopt;
    const auto vector = store_->get_embedding(node);
    if (!vector.has_value()) return std::nullopt;
    return Embedding(store_, *vector);
  }

 private:
  std::shared_ptr<const EmbeddingStore> store_;  // null when the graph has none
};

void take_relations(detail::TrackRelations& relations, std::size_t place, TrackCandidate& c) {
  relations.fill(place, c);
  if (c.artist_key.empty() && c.artist_name.has_value()) c.artist_key = group_key(*c.artist_name);
  if (c.album_name.has_value()) c.album_key = group_key(*c.album_name);
  // No album artist is read from the tags, so an album counts under its track's artist.
  c.album_id = album_identity(c.album_key, c.artist_key);
}

// Fills `c`, a fresh candidate, from Track node `node`.
std::expected<void, error::CadentiaError> project_track(const DirGraph& graph, std::uint32_t node, std::size_t place,
                                                        detail::TrackReads& fields,
                                                        detail::TrackRelations& relations,
                                                        const EmbeddingReads& embeddings, TrackCandidate& c) {
  const auto view = graph.backend.node_view(node);
  if (!view.has_value()) return std::unexpected(graph_error(fmt::format("Track index {} has no node", node)));
  const PropertyReads reads(*view, fields);
  auto hash = reads.content_hash();
  if (!hash.has_value()) return std::unexpected(graph_error("Track has no string content_hash"));
  c.content_hash = std::move(*hash);
  read_fields(reads, c);
  take_relations(relations, place, c);
  c.embedding = embeddings.of(node);
  return {};
}

// Sorts stably by content hash bytes. A candidate is large, so the order is found on indices
// and each candidate is moved once.
void sort_by_hash(std::vector<TrackCandidate>& candidates) {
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
  detail::TrackRelations relations = detail::TrackRelations::gather(graph, tracks);
  const EmbeddingReads embeddings(graph);
  detail::TrackReads fields(graph);
  std::vector<TrackCandidate> out;
  out.reserve(tracks.size());
  // A build writes its tracks in hash order; checking it while each hash is still in cache
  // spares a second walk over every candidate.
  bool in_hash_order = true;
  for (std::size_t place = 0; place < tracks.size(); ++place) {
    auto done = project_track(graph, tracks[place], place, fields, relations, embeddings, out.emplace_back());
    if (!done.has_value()) return std::unexpected(std::move(done.error()));
    if (place > 0 && out[place].content_hash < out[place - 1].content_hash) in_hash_order = false;
  }
  if (!in_hash_order) sort_by_hash(out);
  return out;
}

std::expected<CandidateMap, error::CadentiaError> candidate_map(const DirGraph& graph) {
  auto candidates = project_tracks(graph);
  if (!candidates.has_value()) return std::unexpected(std::move(candidates.error()));
  return CandidateMap(std::move(*candidates));
}

}  // namespace cadentia::curation::project
