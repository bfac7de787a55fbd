/*
 * Checks how list_vector_indexes reports the stores of a graph and what drop_vector_index changes
 * and records. Both tests fill stores through add_filled_store, attach hand-made or built indexes
 * to some of them, and then read the state back as VectorIndexStatus rows. The drop test also
 * wraps the graph's backend in a recording one before any drop, because the recorded operations
 * are its evidence of what was journaled.
 */
#include "ombrel/graph/algorithms/vector_index_registry.hpp"

#include <memory>

#include <gtest/gtest.h>

#include "ombrel/graph/algorithms/hnsw_builder.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"
#include "ombrel/graph/wal/mutation_op.hpp"

namespace ombrel::graph::algorithms {
namespace {

using schema::EmbeddingStore;
using Floats = std::vector<float>;

// The returned reference stays usable because the graph's map shares ownership of the store.
// Filling the same type and property again would replace that entry and could leave an earlier
// reference dangling.
EmbeddingStore& add_filled_store(dir_graph::DirGraph& graph, const std::string& type, const std::string& property,
                          std::uint32_t vectors) {
  auto store = std::make_shared<EmbeddingStore>(EmbeddingStore::with_metric(2, "euclidean"));
  for (std::uint32_t node = 0; node < vectors; ++node) {
    EXPECT_TRUE(store->set_embedding(node, Floats{static_cast<float>(node), 1}));
  }
  graph.embeddings[{type, property}] = store;
  return *store;
}

TEST(VectorIndexRegistry, ListsEveryStoreWithItsIndexState) {
  dir_graph::DirGraph graph;
  EXPECT_TRUE(list_vector_indexes(graph).empty());
  // 100 vectors, an index covering 90 slots and 3 recorded changes.
  EmbeddingStore& track = add_filled_store(graph, "Track", "similarity", 100);
  HnswIndex partial(4, 8, 8, DistanceMetric::Euclidean, 2, 1);
  // Built after the store is filled, since it takes the vector data and norms as they are at this
  // point.
  const DistCtx ctx{track.data(), track.norms(), 2, DistanceMetric::Euclidean};
  for (std::uint32_t slot = 0; slot < 90; ++slot) partial.insert_with_ctx(slot, ctx);
  testing::attach(track, std::make_shared<HnswIndex>(partial));
  // The marked slots lie below 90, so they do not overlap the uncovered slots 90 to 99, and
  // pending comes to 10 + 3 = 13.
  for (const std::uint32_t slot : {3u, 4u, 5u}) track.freshness_mut().mark(slot);
  add_filled_store(graph, "Album", "summary_emb", 48);
  for (std::uint32_t node = 0; node < 50; ++node) graph.type_indices.push_to_type("Album", node);
  add_filled_store(graph, "Artist", "bio_emb", 5);
  // Fewer nodes than vectors: 3 nodes against 5 vectors must give 0 nodes without a vector, not a
  // wrapped-around unsigned difference. Album gives the ordinary case, 50 - 48 = 2.
  for (std::uint32_t node = 0; node < 3; ++node) graph.type_indices.push_to_type("Artist", node);

  // Rows come sorted by type, not in the order the stores were added, and the _emb suffix is gone
  // from the column names. A store without an index counts all its vectors as pending.
  const std::vector<VectorIndexStatus> expected{
      {"Album", "summary", 48, 2, false, true},
      {"Artist", "bio", 5, 0, false, true},
      {"Track", "similarity", 13, 0, true, true},
  };
  EXPECT_EQ(list_vector_indexes(graph), expected);
}

TEST(VectorIndexRegistry, DropsTheIndexOfTheColumnOrOfThePlainStore) {
  dir_graph::DirGraph graph;
  graph.backend = storage::backend::GraphBackend::recording(std::move(graph.backend), true, false);
  EmbeddingStore& plain = add_filled_store(graph, "Track", "similarity", 10);
  testing::attach(plain, testing::build_hnsw(plain, DistanceMetric::Euclidean));
  EmbeddingStore& column = add_filled_store(graph, "Track", "summary_emb", 10);
  testing::attach(column, testing::build_hnsw(column, DistanceMetric::Euclidean));
  const std::uint64_t generation = graph.generation;

  // The first two calls name a column and a type that have no store. "summary" reaches the store
  // kept as "summary_emb", and its second drop returns false because the index is already gone.
  EXPECT_FALSE(drop_vector_index(graph, "Track", "lyrics"));
  EXPECT_FALSE(drop_vector_index(graph, "Album", "similarity"));
  EXPECT_TRUE(drop_vector_index(graph, "Track", "similarity"));
  EXPECT_TRUE(drop_vector_index(graph, "Track", "summary"));
  EXPECT_FALSE(drop_vector_index(graph, "Track", "summary"));
  // Even the successful drops leave the generation as it was.
  EXPECT_EQ(graph.generation, generation);
  for (const VectorIndexStatus& status : list_vector_indexes(graph)) {
    SCOPED_TRACE(status.column);
    EXPECT_FALSE(status.has_index);
    EXPECT_TRUE(status.stale);
    EXPECT_EQ(status.pending, 10u);
  }
  EXPECT_EQ(graph.embedding_store("Track", "similarity")->len(), 10u);  // the vectors stay

  std::vector<wal::MutationOp> journaled;
  // Other kinds of recorded operation are passed over, so the comparison below sees declarations
  // alone, in call order.
  for (const auto& op : std::get<storage::recording::RecordingGraph>(graph.backend.storage()).ops) {
    if (const auto* decl = std::get_if<storage::recording::DeclarationOp>(&op)) journaled.push_back(*decl->op);
  }
  const auto dropped = [](std::string node_type, std::string column) {
    wal::DeclareVectorIndex drop;
    drop.node_type = std::move(node_type);
    drop.property = std::move(column);
    drop.create = false;
    return wal::MutationOp{std::move(drop)};
  };
  // Five calls give five entries: a drop that returned false is journaled too, and the column is
  // written as the caller gave it, "summary" and not "summary_emb".
  const std::vector<wal::MutationOp> expected{dropped("Track", "lyrics"), dropped("Album", "similarity"),
                                              dropped("Track", "similarity"), dropped("Track", "summary"),
                                              dropped("Track", "summary")};
  EXPECT_EQ(journaled, expected);
}

}  // namespace
}  // namespace ombrel::graph::algorithms
