/*
 * Builds a new in-memory graph on each call to sample_graph: two "Artist" nodes, then six "Track"
 * nodes, each tied to an artist by a "BY" edge and given a vector. The node numbers that add_node
 * returns serve as edge endpoints and as embedding keys. The vector and text indexes come last,
 * once the data they cover is in place.
 */
#include "support/sample_graph.hpp"

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "ombrel/graph/algorithms/hnsw_builder.hpp"
#include "ombrel/graph/algorithms/text_index_store.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"
#include "support/checked.hpp"

namespace fuzz {
namespace {

using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
namespace storage = ombrel::graph::storage;

}  // namespace

// Interns the type and property names in this graph's own interner, then stores the node. The
// backend is handed only the node, so its number is also pushed to type_indices here; without that
// the node would exist but not be listed under its type.
std::uint32_t add_node(DirGraph& graph, std::string_view type, Value id,
                       std::vector<std::pair<std::string, Value>> props) {
  const auto type_key = *checked(graph.interner.get_or_intern(type));
  storage::PropertyMap map;
  for (auto& [name, value] : props) map.emplace(*checked(graph.interner.get_or_intern(name)), std::move(value));
  const auto node = *checked(graph.backend.add_node(
      storage::NodeData{std::move(id), Value::null(), type_key, storage::PropertyStorage(map)}));
  graph.type_indices.push_to_type(type, node);
  return node;
}

namespace {

void add_edge(DirGraph& graph, std::uint32_t source, std::uint32_t target, std::string_view type) {
  const auto key = *checked(graph.interner.get_or_intern(type));
  checked(graph.backend.add_edge(source, target, storage::EdgeData{key, {}}));
}

}  // namespace

std::shared_ptr<DirGraph> sample_graph() {
  namespace algorithms = ombrel::graph::algorithms;
  auto graph = std::make_shared<DirGraph>();
  const char* titles[] = {"Morning Pulse", "Slow Tide", "City Run", "Glass Steps", "Night Drive", "Neon Rain"};
  const char* artists[] = {"Aurora Lines", "Velvet Grid"};
  std::vector<std::uint32_t> artist_nodes;
  for (std::int64_t i = 0; i < 2; ++i) {
    artist_nodes.push_back(add_node(*graph, "Artist", Value::string(artists[i]), {{"listeners", Value::int64(1000 * (i + 1))}}));
  }
  auto store = std::make_shared<ombrel::graph::schema::EmbeddingStore>(
      ombrel::graph::schema::EmbeddingStore::with_metric(4, "cosine"));
  // Even tracks go to the first artist and odd ones to the second. Track 5 gets bpm 127.5 and
  // energy 0, the same energy as track 0, so the values are not all distinct.
  for (std::int64_t i = 0; i < 6; ++i) {
    const auto node = add_node(*graph, "Track", Value::int64(i),
                               {{"name", Value::string(titles[i])},
                                {"bpm", Value::float64(90.0 + 7.5 * static_cast<double>(i))},
                                {"energy", Value::int64(i % 5)}});
    add_edge(*graph, node, artist_nodes[static_cast<std::size_t>(i % 2)], "BY");
    // Track 2 gets {1, 2, -1.5, 0.5}. The constant first component keeps every vector away from
    // zero length, for which cosine distance is undefined.
    const float x = static_cast<float>(i);
    const std::vector<float> vector{1.0f, x, 0.5f - x, 0.25f * x};
    checked(store->set_embedding(node, vector));
  }
  algorithms::testing::attach(*store,
                              algorithms::testing::build_hnsw(*store, algorithms::DistanceMetric::Cosine, 4, 16));
  graph->embeddings[{"Track", "similarity"}] = store;
  // The entry starts with a default TextIndex, and the refresh below runs under the same type and
  // property, after the tracks and their names exist.
  graph->text_indexes[{"Track", "name"}] = std::make_shared<algorithms::TextIndexStore>(
      "name", algorithms::text_index::TextIndex{}, 0, ombrel::graph::IndexFreshness(1000));
  algorithms::refresh_text_index(*graph, "Track", "name");
  return graph;
}

}  // namespace fuzz
