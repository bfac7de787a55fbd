#pragma once
// Track nodes with random embeddings, the library shape the vector benchmarks search.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/schema/current_selection.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"

namespace bench_support {

// Fills one embedding.
using DrawVector = std::function<void(std::span<float>)>;

// Adds `count` Track nodes to `graph`, lists them in order in `selection`'s current level and
// gives each a vector of `dimension` components from `draw`. Returns the Euclidean store
// holding them, not yet installed in the graph.
inline std::shared_ptr<ombrel::graph::schema::EmbeddingStore> add_tracks(
    ombrel::graph::dir_graph::DirGraph& graph, ombrel::graph::schema::CurrentSelection& selection,
    std::uint32_t count, std::size_t dimension, const DrawVector& draw) {
  using ombrel::graph::storage::InternedKey;
  const InternedKey track = InternedKey::from_name("Track");
  (void)graph.interner.try_register(track, "Track");
  auto store = std::make_shared<ombrel::graph::schema::EmbeddingStore>(
      ombrel::graph::schema::EmbeddingStore::with_metric(dimension, "euclidean"));
  std::vector<float> vector(dimension);
  auto& group = selection.levels.back().groups[std::nullopt];
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t node = *graph.backend.add_node(
        ombrel::graph::dir_graph::NodeData{ombrel::datatypes::Value::int64(i), ombrel::datatypes::Value::null(), track, {}});
    draw(vector);
    (void)store->set_embedding(node, vector);
    group.push_back(node);
  }
  return store;
}

// add_tracks with standard normal components from `rng`.
inline std::shared_ptr<ombrel::graph::schema::EmbeddingStore> add_random_tracks(
    ombrel::graph::dir_graph::DirGraph& graph, ombrel::graph::schema::CurrentSelection& selection,
    std::uint32_t count, std::size_t dimension, std::mt19937& rng) {
  std::normal_distribution<float> component(0.0f, 1.0f);
  return add_tracks(graph, selection, count, dimension, [&](std::span<float> vector) {
    for (float& x : vector) x = component(rng);
  });
}

// Vectors shaped like the tracks' similarity embeddings: descriptor values in [0, 1], each
// track near one of a few hundred styles and varying mostly along a handful of directions of
// its style (descriptors of one recording move together), with some independent noise; each
// component is then scaled by a weight, as the stored embeddings are.
class StyleEmbeddings {
 public:
  StyleEmbeddings(std::size_t dimension, std::size_t styles, std::mt19937& rng) : dimension_(dimension) {
    std::uniform_real_distribution<float> centre(0.15f, 0.85f), weight(0.3f, 2.0f);
    std::normal_distribution<float> direction(0.0f, kDirectionSpread);
    for (std::size_t i = 0; i < dimension; ++i) scales_.push_back(std::sqrt(weight(rng)));
    for (std::size_t s = 0; s < styles; ++s) {
      Style& style = styles_.emplace_back();
      for (std::size_t i = 0; i < dimension; ++i) style.centre.push_back(centre(rng));
      for (std::size_t i = 0; i < dimension * kDirections; ++i) style.directions.push_back(direction(rng));
    }
  }

  void draw(std::mt19937& rng, std::span<float> out) const {
    const Style& style = styles_[std::uniform_int_distribution<std::size_t>(0, styles_.size() - 1)(rng)];
    std::normal_distribution<float> unit(0.0f, 1.0f), noise(0.0f, kNoise);
    float along[kDirections];
    for (float& a : along) a = unit(rng);
    for (std::size_t i = 0; i < dimension_; ++i) {
      float x = style.centre[i] + noise(rng);
      for (std::size_t d = 0; d < kDirections; ++d) x += along[d] * style.directions[d * dimension_ + i];
      out[i] = scales_[i] * std::clamp(x, 0.0f, 1.0f);
    }
  }

 private:
  static constexpr std::size_t kDirections = 6;
  static constexpr float kDirectionSpread = 0.06f;
  static constexpr float kNoise = 0.03f;
  struct Style {
    std::vector<float> centre;
    std::vector<float> directions;  // direction d at [d * dimension, (d + 1) * dimension)
  };
  std::size_t dimension_;
  std::vector<float> scales_;
  std::vector<Style> styles_;
};

}  // namespace bench_support
