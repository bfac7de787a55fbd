/*
 * Builds a graph of 500 Track nodes with a vector index and a text index, saves it to a temporary
 * file, loads it back and compares the answers. Both indexes are built before the save, and the
 * vector answer is recorded before it too, so the loaded graph is measured against results the
 * original gave. The text answers are read from both graphs at the end, since the original stays
 * alive in memory.
 */
#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "ombrel/graph/algorithms/hnsw_builder.hpp"
#include "ombrel/graph/algorithms/text_index_store.hpp"
#include "ombrel/graph/algorithms/vector_search.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/graph_fixture.hpp"
#include "ombrel/graph/io/load_file.hpp"
#include "ombrel/graph/io/portable_writer.hpp"
#include "ombrel/graph/schema/current_selection.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"
#include "ombrel/graph/storage/temp_dir.hpp"

namespace ombrel::graph::io {
namespace {

using algorithms::DistanceMetric;
using datatypes::Value;

TEST(IndexSectionsFile, AGraphFileCarriesItsIndexesAndAnswersAlikeAfterALoad) {
  storage::testing::TempDir dir;
  auto graph = std::make_shared<dir_graph::DirGraph>();
  std::mt19937 rng(209);
  auto store = std::make_shared<schema::EmbeddingStore>(schema::EmbeddingStore::with_metric(4, "euclidean"));
  const char* words[] = {"blue", "train", "giant", "steps", "kind", "of"};
  for (std::uint32_t i = 0; i < 500; ++i) {
    // The two word positions cycle through 36 pairs, so titles repeat: i = 20 gives words[2] and
    // words[3], "giant steps", and so does i = 56.
    std::string title = std::string(words[i % 6]) + " " + words[(i / 6) % 6];
    const auto node = dir_graph::testing::add_node(*graph, "Track", Value::int64(i), {{"name", Value::string(title)}});
    std::vector<float> v(4);
    for (float& x : v) x = std::uniform_real_distribution<float>(-1, 1)(rng);
    ASSERT_TRUE(store->set_embedding(node, v));
  }
  // The HNSW index is built from the stored vectors, so it must come after the loop that fills the
  // store.
  algorithms::testing::attach(*store, algorithms::testing::build_hnsw(*store, DistanceMetric::Euclidean, 6, 24));
  graph->embeddings[{"Track", "similarity"}] = store;
  store.reset();
  graph->text_indexes[{"Track", "name"}] = std::make_shared<algorithms::TextIndexStore>(
      "name", algorithms::text_index::TextIndex{}, 0, IndexFreshness(1000));
  ASSERT_EQ(algorithms::refresh_text_index(*graph, "Track", "name"), algorithms::RefreshPath::Batch);

  const std::vector<float> query{0.1f, 0.5f, -0.3f, 0.2f};
  const algorithms::VectorSearchOptions options{10, DistanceMetric::Euclidean, false, false};
  const auto before = algorithms::vector_search(*graph, schema::CurrentSelection{}, "similarity", query, options);
  ASSERT_TRUE(before);
  const auto path = dir.path() / "g.omb";
  ASSERT_TRUE(save_graph_with(graph, path));

  auto loaded = load_file(path);
  ASSERT_TRUE(loaded) << loaded.error().message();
  const dir_graph::DirGraph& back = **loaded;
  // Without this check, equal search results would not show that the index itself came back with
  // the file.
  ASSERT_TRUE(back.embedding_store("Track", "similarity")->has_index());
  EXPECT_EQ(algorithms::vector_search(back, schema::CurrentSelection{}, "similarity", query, options), *before);
  const auto* text = algorithms::text_index_store(back, "Track", "name");
  ASSERT_NE(text, nullptr);
  EXPECT_FALSE(text->is_stale(back));
  const auto original = algorithms::text_index_store(*graph, "Track", "name")->read();
  const auto read = text->read();
  // Fourteen nodes share the title "giant steps", so a top five also compares how equal titles are
  // ordered after the load.
  EXPECT_EQ(read.top_k(read.index->prepare_query("giant steps"), 5),
            original.top_k(original.index->prepare_query("giant steps"), 5));
}

}  // namespace
}  // namespace ombrel::graph::io
