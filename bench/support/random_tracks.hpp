#pragma once
// Track nodes with random embeddings, the library shape the vector benchmarks search, and
// clustered vectors shaped like a library's track embeddings.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/schema/current_selection.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"

namespace bench_support {

// Adds `count` Track nodes to `graph`, lists them in order in `selection`'s current level and
// gives each a vector of `dimension` standard normal components from `rng`. Returns the
// Euclidean store holding them, not yet installed in the graph.
inline std::shared_ptr<ombrel::graph::schema::EmbeddingStore> add_random_tracks(
    ombrel::graph::dir_graph::DirGraph& graph, ombrel::graph::schema::CurrentSelection& selection,
    std::uint32_t count, std::size_t dimension, std::mt19937& rng) {
  using ombrel::graph::storage::InternedKey;
  const InternedKey track = InternedKey::from_name("Track");
  (void)graph.interner.try_register(track, "Track");
  auto store = std::make_shared<ombrel::graph::schema::EmbeddingStore>(
      ombrel::graph::schema::EmbeddingStore::with_metric(dimension, "euclidean"));
  std::normal_distribution<float> component(0.0f, 1.0f);
  std::vector<float> vector(dimension);
  auto& group = selection.levels.back().groups[std::nullopt];
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t node = *graph.backend.add_node(
        ombrel::graph::dir_graph::NodeData{ombrel::datatypes::Value::int64(i), ombrel::datatypes::Value::null(), track, {}});
    for (float& x : vector) x = component(rng);
    (void)store->set_embedding(node, vector);
    group.push_back(node);
  }
  return store;
}

// `count` vectors of `dimension` components in [0, 1] in `clusters` groups, as tracks of a
// style lie close together: each group has a centre drawn uniformly, and its members (vector i
// belongs to group i % clusters) scatter around it with normal deviation `spread`.
inline std::vector<std::vector<float>> clustered_vectors(std::uint32_t count, std::size_t dimension,
                                                         std::uint32_t clusters, float spread, std::mt19937& rng) {
  std::uniform_real_distribution<float> place(0.0f, 1.0f);
  std::vector<std::vector<float>> centres(clusters, std::vector<float>(dimension));
  for (auto& centre : centres) {
    for (float& x : centre) x = place(rng);
  }
  std::normal_distribution<float> scatter(0.0f, spread);
  std::vector<std::vector<float>> out(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    out[i] = centres[i % clusters];
    for (float& x : out[i]) x = std::clamp(x + scatter(rng), 0.0f, 1.0f);
  }
  return out;
}

}  // namespace bench_support
