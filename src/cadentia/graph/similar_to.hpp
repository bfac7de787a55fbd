#pragma once
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "cadentia/graph/features.hpp"
#include "cadentia/graph/node_tables.hpp"

namespace cadentia::graph {

// The embedding with each component times the square root of its similarity weight (a
// non-finite one as 0), so that plain euclidean distance ranks as the weighted distance does.
std::vector<float> preweight(std::span<const float> values);

// Registers the Track similarity store: the preweighted embedding of every track holding a
// 48-component one.
[[nodiscard]] std::expected<void, error::CadentiaError> fill_similarity_store(DirGraph& graph,
                                                                              const TrackList& tracks);

}  // namespace cadentia::graph

namespace cadentia::graph::derive {

// One derived similarity pair: the track whose neighbours were sought, the neighbour, and the
// similarity in [0, 1].
struct SimEdge {
  std::string from_hash;
  std::string to_hash;
  double score;
};

// Similarity in [0, 1] of two raw embeddings: 1 at distance 0, 0 from distance 0.38 on.
double similarity(std::span<const float> a, std::span<const float> b);

// The SIMILAR_TO pairs of the tracks, tracks in list order, neighbours best first, with the
// relationship specifications that write them.
struct SimilarPairs {
  std::vector<SimEdge> edges;
  std::vector<EdgeSpec> specs;
};
// Work run on the calling thread while the searches scan the similarity store.
using Meanwhile = std::function<std::expected<void, error::CadentiaError>()>;
// Searches every track's neighbours, reading the graph, and runs `meanwhile` while the scan
// reads only the Track similarity store: it may change the graph, but neither that store nor
// the Track nodes. Its failure ends the search and is returned.
[[nodiscard]] std::expected<SimilarPairs, error::CadentiaError> find_similar_to(const DirGraph& graph,
                                                                               const TrackList& tracks,
                                                                               const Meanwhile& meanwhile);
// Writes the pairs' relationships in one bulk call; their specifications are taken.
[[nodiscard]] std::expected<void, error::CadentiaError> write_similar_to(DirGraph& graph, SimilarPairs& pairs);

// Links every track with an embedding to its (at most) 10 most similar tracks by SIMILAR_TO
// carrying `score`, and returns the same pairs, tracks in list order, neighbours best first:
// find_similar_to, then write_similar_to.
[[nodiscard]] std::expected<std::vector<SimEdge>, error::CadentiaError> add_similar_to(DirGraph& graph,
                                                                                       const TrackList& tracks);

}  // namespace cadentia::graph::derive
