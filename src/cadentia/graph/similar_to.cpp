#include "cadentia/graph/similar_to.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include <tbb/parallel_for.h>

#include "cadentia/graph/derive.hpp"
#include "cadentia/record/analysis_record.hpp"
#include "ombrel/graph/algorithms/vector_search.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/id_index.hpp"
#include "ombrel/graph/schema/current_selection.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"
#include "tymbra/similarity/embedding.hpp"

namespace cadentia::graph {
namespace {

using ombrel::datatypes::Value;
using tymbra::similarity::kEmbeddingSize;

constexpr std::size_t kNeighbours = 10;
constexpr float kSimilarityRange = 0.38f;

const std::vector<float>* usable_embedding(const record::AnalysisRecord& track) {
  const auto& embedding = track.analysis.embedding;
  return embedding && embedding->size() == kEmbeddingSize ? &*embedding : nullptr;
}

std::optional<std::uint32_t> track_node(const DirGraph& graph, const std::string& hash) {
  return ombrel::graph::dir_graph::lookup_by_id_normalized(graph, "Track", Value::string(hash));
}

}  // namespace

std::vector<float> preweight(std::span<const float> values) {
  const std::size_t n = std::min(values.size(), kEmbeddingSize);
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float value = std::isfinite(values[i]) ? values[i] : 0.0f;
    out[i] = std::sqrt(tymbra::similarity::SIMILARITY_WEIGHTS[i]) * value;
  }
  return out;
}

std::expected<void, error::CadentiaError> fill_similarity_store(DirGraph& graph, const TrackList& tracks) {
  auto store = std::make_shared<ombrel::graph::schema::EmbeddingStore>(
      ombrel::graph::schema::EmbeddingStore::with_metric(kEmbeddingSize, "euclidean"));
  store->set_model_id("tymbra-similarity-v" + std::to_string(tymbra::similarity::kEmbeddingVersion));
  for (const auto* track : tracks) {
    const auto* embedding = usable_embedding(*track);
    if (!embedding) continue;
    const auto node = track_node(graph, track->source.content_hash);
    if (!node) continue;
    if (auto set = store->set_embedding(*node, preweight(*embedding)); !set) {
      return std::unexpected(graph_error(std::move(set.error())));
    }
  }
  graph.embeddings.insert_or_assign({"Track", "similarity"}, std::move(store));
  return {};
}

}  // namespace cadentia::graph

namespace cadentia::graph::derive {
namespace {

struct Neighbour {
  double sim;
  const std::string* hash;
};

// What a hit on a Track node stands for: the hash of the last record that resolves to the
// node, and the embedding kept under that hash (none when the hash has none).
struct NodeTrack {
  const std::string* hash = nullptr;
  const std::vector<float>* embedding = nullptr;
};

// A track that searches its neighbours, with the embedding kept under its hash.
struct Searcher {
  const std::string* hash;
  const std::vector<float>* embedding;
};

struct SearchContext {
  std::vector<NodeTrack> track_of_node;  // by node index
  std::map<std::string, const std::vector<float>*> embeddings;
  ombrel::graph::schema::CurrentSelection candidates;
  ombrel::graph::algorithms::VectorSearchOptions options{
      .top_k = kNeighbours + 1, .metric = ombrel::graph::algorithms::DistanceMetric::Euclidean, .exact = true,
      .metric_from_store = false};
};

SearchContext search_context(const DirGraph& graph, const TrackList& tracks, std::vector<std::uint32_t> nodes) {
  SearchContext context;
  for (const auto* track : tracks) {
    if (const auto node = track_node(graph, track->source.content_hash)) {
      if (*node >= context.track_of_node.size()) context.track_of_node.resize(*node + 1);
      context.track_of_node[*node].hash = &track->source.content_hash;
    }
    if (const auto* embedding = usable_embedding(*track)) {
      context.embeddings.insert_or_assign(track->source.content_hash, embedding);
    }
  }
  for (auto& entry : context.track_of_node) {
    if (!entry.hash) continue;
    const auto embedding = context.embeddings.find(*entry.hash);
    if (embedding != context.embeddings.end()) entry.embedding = embedding->second;
  }
  context.candidates.levels.back().groups.emplace(std::nullopt, std::move(nodes));
  return context;
}

// The hits other than the track itself that have an embedding, best recomputed similarity
// first (equal ones by hash), at most ten.
std::vector<Neighbour> neighbours(const SearchContext& context, const std::string& hash,
                                  const std::vector<float>& embedding,
                                  std::span<const ombrel::graph::algorithms::VectorSearchResult> hits) {
  std::vector<Neighbour> found;
  for (const auto& hit : hits) {
    if (hit.node >= context.track_of_node.size()) continue;
    const NodeTrack& other = context.track_of_node[hit.node];
    if (!other.hash || *other.hash == hash || !other.embedding) continue;
    found.push_back({similarity(embedding, *other.embedding), other.hash});
  }
  std::stable_sort(found.begin(), found.end(), [](const Neighbour& a, const Neighbour& b) {
    if (a.sim > b.sim) return true;
    if (a.sim < b.sim) return false;
    return *a.hash < *b.hash;
  });
  if (found.size() > kNeighbours) found.resize(kNeighbours);
  return found;
}

}  // namespace

double similarity(std::span<const float> a, std::span<const float> b) {
  const std::size_t n = std::min(a.size(), b.size());
  const float d = tymbra::similarity::distance(a.first(n), b.first(n));
  return static_cast<double>(std::clamp(d / -kSimilarityRange + 1.0f, 0.0f, 1.0f));
}

std::expected<std::vector<SimEdge>, error::CadentiaError> add_similar_to(DirGraph& graph, const TrackList& tracks) {
  const auto type_nodes = graph.type_indices.get("Track");
  std::vector<std::uint32_t> nodes = type_nodes ? type_nodes->to_vec() : std::vector<std::uint32_t>{};
  if (nodes.empty()) return std::vector<SimEdge>{};
  const SearchContext context = search_context(graph, tracks, std::move(nodes));
  // The searching tracks in list order, with the embedding kept under each one's hash.
  std::vector<Searcher> searchers;
  std::vector<std::vector<float>> queries;
  for (const auto* track : tracks) {
    const auto embedding = context.embeddings.find(track->source.content_hash);
    if (embedding == context.embeddings.end()) continue;
    searchers.push_back({&track->source.content_hash, embedding->second});
    queries.push_back(preweight(*embedding->second));
  }
  auto hits = ombrel::graph::algorithms::vector_search_each(graph, context.candidates, "similarity", queries,
                                                            context.options);
  if (!hits) return std::unexpected(graph_error(std::move(hits.error())));
  // Every track's neighbours and their records are made on the pool, each track's at its own
  // place in the list order.
  std::vector<std::vector<Neighbour>> kept(searchers.size());
  tbb::parallel_for(std::size_t{0}, searchers.size(), [&](std::size_t q) {
    kept[q] = neighbours(context, *searchers[q].hash, *searchers[q].embedding, (*hits)[q]);
  });
  std::vector<std::size_t> first(searchers.size() + 1, 0);
  for (std::size_t q = 0; q < searchers.size(); ++q) first[q + 1] = first[q] + kept[q].size();
  std::vector<SimEdge> edges(first.back());
  std::vector<EdgeSpec> specs(first.back());
  tbb::parallel_for(std::size_t{0}, searchers.size(), [&](std::size_t q) {
    const std::string& hash = *searchers[q].hash;
    for (std::size_t j = 0; j < kept[q].size(); ++j) {
      const Neighbour& neighbour = kept[q][j];
      specs[first[q] + j] = edge_prop("Track", hash, "Track", *neighbour.hash, "SIMILAR_TO",
                                      {{"score", Value::float64(neighbour.sim)}});
      edges[first[q] + j] = {hash, *neighbour.hash, neighbour.sim};
    }
  });
  if (auto added = add_checked(graph, std::move(specs), "SIMILAR_TO"); !added) return std::unexpected(added.error());
  return edges;
}

}  // namespace cadentia::graph::derive
