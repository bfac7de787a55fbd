/*
 * Finds the most similar tracks of each track from their embeddings and links them by SIMILAR_TO.
 * fill_similarity_store files preweighted vectors under Track node indices, so the nodes must be
 * loaded before it, and the store must be filled before find_similar_to searches it. That search
 * only picks candidates; their scores are then recomputed from the raw embeddings. Finding and
 * writing are separate steps, so a caller can do other work during the scan and write the pairs
 * afterwards. The records in the track list must outlive the search, which keeps pointers into
 * them.
 */
#include "cadentia/graph/similar_to.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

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
  // An embedding of any other length counts as none. The result points into the record and is not
  // a copy.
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
    // The root moves the weight inside the square: with weight 4 and components 1 and 3, the
    // weighted term 4 * (3 - 1)^2 is 16, and so is the plain one, (2 * 3 - 2 * 1)^2. A NaN left in
    // place would spoil every distance computed with this vector.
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
    // A track that has no node in the graph has nothing to file its vector under and is passed
    // over.
    if (!node) continue;
    if (auto set = store->set_embedding(*node, preweight(*embedding)); !set) {
      return std::unexpected(graph_error(std::move(set.error())));
    }
  }
  // The store is registered only once it is complete, so a failure above leaves the graph's former
  // store as it was. A former store under this key is replaced.
  graph.embeddings.insert_or_assign({"Track", "similarity"}, std::move(store));
  return {};
}

}  // namespace cadentia::graph

namespace cadentia::graph::derive {
namespace {

// A candidate during ranking. `hash` is borrowed from a record in the track list; it is copied
// only when the final pairs are made.
struct Neighbour {
  double sim;
  const std::string* hash;
};

// A track's hash and the embedding kept under it (none when the hash has none): for a Track
// node, those of the last record that resolves to it; for a searching track, its own.
struct TrackRef {
  const std::string* hash = nullptr;
  const std::vector<float>* embedding = nullptr;
};

// What all the searches share. It is built once and only read afterwards, which lets the parallel
// loops use it without locks.
struct SearchContext {
  std::vector<TrackRef> track_of_node;  // by node index
  std::map<std::string, const std::vector<float>*> embeddings;
  ombrel::graph::schema::CurrentSelection candidates;
  // One hit more than the ten to be kept, because a track's own node is normally among its hits
  // and is dropped later. The metric is plain Euclidean to suit the preweighted vectors.
  ombrel::graph::algorithms::VectorSearchOptions options{
      .top_k = kNeighbours + 1, .metric = ombrel::graph::algorithms::DistanceMetric::Euclidean, .exact = true,
      .metric_from_store = false};
};

SearchContext search_context(const DirGraph& graph, const TrackList& tracks, std::vector<std::uint32_t> nodes) {
  SearchContext context;
  for (const auto* track : tracks) {
    if (const auto node = track_node(graph, track->source.content_hash)) {
      // Node indices are used directly as positions, so node 7 needs 8 entries. Positions without
      // a track keep a null hash, which readers must check.
      if (*node >= context.track_of_node.size()) context.track_of_node.resize(*node + 1);
      context.track_of_node[*node].hash = &track->source.content_hash;
    }
    if (const auto* embedding = usable_embedding(*track)) {
      // With several records of one hash, the last usable embedding wins; a later record without
      // one does not erase it.
      context.embeddings.insert_or_assign(track->source.content_hash, embedding);
    }
  }
  // A second pass is needed because a later record may still replace the embedding of a hash seen
  // earlier.
  for (auto& entry : context.track_of_node) {
    if (!entry.hash) continue;
    const auto embedding = context.embeddings.find(*entry.hash);
    if (embedding != context.embeddings.end()) entry.embedding = embedding->second;
  }
  // Limits the search to the Track nodes, handed over as a single group. This relies on a new
  // selection starting with at least one level.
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
    const TrackRef& other = context.track_of_node[hit.node];
    // The track itself is recognised by its hash, not by its node index.
    if (!other.hash || *other.hash == hash || !other.embedding) continue;
    found.push_back({similarity(embedding, *other.embedding), other.hash});
  }
  // Ties are common, since all tracks at distance 0.38 or more score 0. Ordering them by hash
  // keeps the result independent of the order of the hits.
  std::stable_sort(found.begin(), found.end(), [](const Neighbour& a, const Neighbour& b) {
    if (a.sim > b.sim) return true;
    if (a.sim < b.sim) return false;
    return *a.hash < *b.hash;
  });
  // If the track itself was not among the 11 hits, 11 candidates can remain, so the list is cut
  // here.
  if (found.size() > kNeighbours) found.resize(kNeighbours);
  return found;
}

using Hits = std::vector<std::vector<ombrel::graph::algorithms::VectorSearchResult>>;

// The hits of every query. A search that goes to the similarity store alone scans it on the
// pool while `meanwhile` runs here; any other runs after it. A failure of `meanwhile` comes
// first.
std::expected<Hits, error::CadentiaError> search_beside(const DirGraph& graph, const SearchContext& context,
                                                         std::span<const std::vector<float>> queries,
                                                         const Meanwhile& meanwhile) {
  namespace algorithms = ombrel::graph::algorithms;
  // Three outcomes are told apart below: an error, a scan ready to run, or an empty result meaning
  // that the general search has to be used.
  const auto scan = algorithms::prepare_store_scan(graph, context.candidates, "similarity", queries, context.options);
  Hits hits;
  tbb::task_group scanning;
  if (scan && *scan) scanning.run([&] { hits = (*scan)->run(); });
  auto during = meanwhile();
  // This must come before every return below: the task writes to the local `hits` and reads
  // `scan`, and both end with this function.
  scanning.wait();
  if (!during) return std::unexpected(std::move(during.error()));
  if (!scan) return std::unexpected(graph_error(scan.error()));
  if (*scan) return hits;
  // This search starts after `meanwhile` has finished, so it reads the graph as that work left it.
  auto each = algorithms::vector_search_each(graph, context.candidates, "similarity", queries, context.options);
  if (!each) return std::unexpected(graph_error(std::move(each.error())));
  return std::move(*each);
}

}  // namespace

double similarity(std::span<const float> a, std::span<const float> b) {
  // Embeddings of unequal length are compared over their common front part only.
  const std::size_t n = std::min(a.size(), b.size());
  const float d = tymbra::similarity::distance(a.first(n), b.first(n));
  // Falls in a straight line with distance: 0.19 gives 0.19 / -0.38 + 1 = 0.5, and 0.57 gives
  // -0.5, which is clamped to 0.
  return static_cast<double>(std::clamp(d / -kSimilarityRange + 1.0f, 0.0f, 1.0f));
}

std::expected<SimilarPairs, error::CadentiaError> find_similar_to(const DirGraph& graph, const TrackList& tracks,
                                                                  const Meanwhile& meanwhile) {
  const auto type_nodes = graph.type_indices.get("Track");
  std::vector<std::uint32_t> nodes = type_nodes ? type_nodes->to_vec() : std::vector<std::uint32_t>{};
  if (nodes.empty()) {
    // The caller's work runs once even when there is nothing to search.
    if (auto during = meanwhile(); !during) return std::unexpected(std::move(during.error()));
    return SimilarPairs{};
  }
  const SearchContext context = search_context(graph, tracks, std::move(nodes));
  // The searching tracks in list order, with the embedding kept under each one's hash.
  std::vector<TrackRef> searchers;
  std::vector<std::vector<float>> queries;
  for (const auto* track : tracks) {
    // The lookup goes by hash, so records sharing a hash all search with the same embedding, even
    // one whose own is unusable.
    const auto embedding = context.embeddings.find(track->source.content_hash);
    if (embedding == context.embeddings.end()) continue;
    searchers.push_back({&track->source.content_hash, embedding->second});
    // Query q belongs to searcher q, and its hits are later read at the same position, so both
    // lists must grow together.
    queries.push_back(preweight(*embedding->second));
  }
  auto hits = search_beside(graph, context, queries, meanwhile);
  if (!hits) return std::unexpected(std::move(hits.error()));
  // Every track's neighbours and their records are made on the pool, each track's at its own
  // place in the list order.
  std::vector<std::vector<Neighbour>> kept(searchers.size());
  tbb::parallel_for(std::size_t{0}, searchers.size(), [&](std::size_t q) {
    kept[q] = neighbours(context, *searchers[q].hash, *searchers[q].embedding, (*hits)[q]);
  });
  std::vector<std::size_t> first(searchers.size() + 1, 0);
  // Running totals give each searcher its own stretch of the output: 10, 3, 0 and 5 neighbours
  // give starts 0, 10, 13, 13 and a total of 18. The stretches do not overlap, so the loop below
  // can fill them in parallel and still keep list order.
  for (std::size_t q = 0; q < searchers.size(); ++q) first[q + 1] = first[q] + kept[q].size();
  std::vector<SimEdge> edges(first.back());
  std::vector<EdgeSpec> specs(first.back());
  tbb::parallel_for(std::size_t{0}, searchers.size(), [&](std::size_t q) {
    const std::string& hash = *searchers[q].hash;
    for (std::size_t j = 0; j < kept[q].size(); ++j) {
      const Neighbour& neighbour = kept[q][j];
      // Each pair is directed from the searching track. If two tracks are among each other's
      // neighbours, both directions are present.
      specs[first[q] + j] = edge_prop("Track", hash, "Track", *neighbour.hash, "SIMILAR_TO",
                                      {{"score", Value::float64(neighbour.sim)}});
      edges[first[q] + j] = {hash, *neighbour.hash, neighbour.sim};
    }
  });
  return SimilarPairs{std::move(edges), std::move(specs)};
}

std::expected<void, error::CadentiaError> write_similar_to(DirGraph& graph, SimilarPairs& pairs) {
  // Only the specifications are given away; `edges` stays intact for add_similar_to to return.
  return add_checked(graph, std::move(pairs.specs), "SIMILAR_TO");
}

std::expected<std::vector<SimEdge>, error::CadentiaError> add_similar_to(DirGraph& graph, const TrackList& tracks) {
  // There is no side work here, so the callback merely reports success.
  auto pairs = find_similar_to(graph, tracks, [] { return std::expected<void, error::CadentiaError>{}; });
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  if (auto written = write_similar_to(graph, *pairs); !written) return std::unexpected(written.error());
  return std::move(pairs->edges);
}

}  // namespace cadentia::graph::derive
