/*
 * Tests a store that keeps one vector per node in consecutive slots, with a norm beside each and
 * maps between node and slot. Its freshness tracker records how many slots an index covers and
 * which of those changed since. The tests call take_delta() to stand for an index having been
 * built, then set or remove vectors and check that slots, norms, hashes and tracker still agree.
 * Refused input and copies are checked too.
 */
#include "ombrel/graph/schema/embedding_store.hpp"

#include <gtest/gtest.h>

namespace ombrel::graph::schema {
namespace {

using Floats = std::vector<float>;

// Gives an empty list for a node without an embedding, which no stored two-value vector can be
// mistaken for.
Floats values_of(const EmbeddingStore& store, std::uint64_t node) {
  const auto values = store.get_embedding(node);
  return values ? Floats(values->begin(), values->end()) : Floats{};
}

// Three nodes (10, 20, 30) in slots 0, 1, 2 of a two-dimensional store.
EmbeddingStore three_nodes() {
  // The norms are 5, 1 and 2, all different, so a norm left in the wrong slot would be noticed.
  EmbeddingStore store = EmbeddingStore::with_metric(2, "euclidean");
  EXPECT_TRUE(store.set_embedding(10, Floats{3, 4}));
  EXPECT_TRUE(store.set_embedding(20, Floats{1, 0}));
  EXPECT_TRUE(store.set_embedding(30, Floats{0, 2}));
  return store;
}

TEST(EmbeddingStore, ANewStoreHasNoIndexAndCoversNothing) {
  const EmbeddingStore store = EmbeddingStore::with_metric(48, "euclidean");
  EXPECT_FALSE(store.has_index());
  EXPECT_FALSE(store.index_for_query());
  EXPECT_EQ(store.metric(), "euclidean");
  EXPECT_EQ(store.len(), 0u);
  EXPECT_EQ(store.freshness().covered(), 0u);
  EXPECT_EQ(store.freshness().change_threshold(), 1000u);
  EXPECT_FALSE(store.get_embedding_with_norm(0));
}

TEST(EmbeddingStore, SettingAgainKeepsTheSlotAndMarksItWhenIndexed) {
  EmbeddingStore store = three_nodes();
  ASSERT_TRUE(store.freshness_mut().take_delta(store.len()));  // the index now covers slots 0..2
  ASSERT_TRUE(store.set_embedding(20, Floats{0, -5}));
  EXPECT_EQ(store.len(), 3u);
  EXPECT_EQ(store.node_to_slot().at(20), 1u);
  EXPECT_EQ(values_of(store, 20), (Floats{0, -5}));
  // The norm follows the new values: the square root of 0 + 25 is 5.
  EXPECT_EQ(store.get_embedding_with_norm(20)->norm, 5.0f);
  EXPECT_EQ(store.freshness().persisted_parts().changed, std::vector<std::uint32_t>{1});

  ASSERT_TRUE(store.set_embedding(40, Floats{1, 1}));  // a new slot is uncovered, not marked
  EXPECT_EQ(store.freshness().changed_count(), 1u);
  // One changed slot (1) plus one slot not covered (3) makes 2.
  EXPECT_EQ(store.freshness().backlog(store.len()), 2u);
  EXPECT_FALSE(store.index_for_query());
}

TEST(EmbeddingStore, RemovalFillsTheHoleWithTheLastSlotAndResetsTheTracker) {
  EmbeddingStore store = three_nodes();
  store.set_text_hash(10, 77);
  ASSERT_TRUE(store.freshness_mut().take_delta(store.len()));
  // Slot 2 belongs to node 30, which is about to move, so a mark kept past the removal would point
  // at a slot that is gone.
  store.freshness_mut().mark(2);

  // Slot 2 moves into slot 0: the data goes from 3, 4, 1, 0, 0, 2 to 0, 2, 1, 0. Slot numbers held
  // from before a removal may then name another node.
  const auto removed = store.remove_embedding(10);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->slot, 0u);
  EXPECT_EQ(removed->values, (Floats{3, 4}));
  EXPECT_EQ(removed->text_hash, 77u);
  EXPECT_EQ(store.slot_to_node()[0], 30u);
  EXPECT_EQ(store.node_to_slot().at(30), 0u);
  EXPECT_EQ(store.get_embedding_with_norm(30)->norm, 2.0f);
  EXPECT_EQ(Floats(store.data().begin(), store.data().end()), (Floats{0, 2, 1, 0}));
  EXPECT_EQ(store.norms().size(), 2u);
  EXPECT_FALSE(store.get_embedding(10));
  EXPECT_EQ(store.freshness().covered(), 0u);
  EXPECT_EQ(store.freshness().changed_count(), 0u);
  EXPECT_EQ(store.freshness().change_threshold(), 1000u);
  EXPECT_TRUE(store.text_hashes().empty());

  // Removing a node that is no longer there reports nothing removed.
  EXPECT_FALSE(store.remove_embedding(10));
  ASSERT_TRUE(store.remove_embedding(20));  // the last slot: nothing moves
  ASSERT_TRUE(store.remove_embedding(30));
  EXPECT_EQ(store.len(), 0u);
  EXPECT_TRUE(store.data().empty());
  EXPECT_FALSE(store.has_index());
}

TEST(EmbeddingStore, ZeroVectorsHaveNormZeroAndWrongLengthsAreRefused) {
  EmbeddingStore store = three_nodes();
  ASSERT_TRUE(store.set_embedding(50, Floats{0, 0}));
  EXPECT_EQ(store.get_embedding_with_norm(50)->norm, 0.0f);

  const Floats before(store.data().begin(), store.data().end());
  for (const Floats& wrong : {Floats{}, Floats{1}, Floats{1, 2, 3}}) {
    // Node 20 has a vector and 60 has none: a refusal must neither overwrite the one nor add a
    // slot for the other.
    for (std::uint64_t node : {20u, 60u}) {
      SCOPED_TRACE(::testing::Message() << wrong.size() << " values for node " << node);
      const auto refused = store.set_embedding(node, wrong);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(), "embedding of node " + std::to_string(node) + " has " +
                                     std::to_string(wrong.size()) + " values; the store's dimension is 2");
    }
  }
  EXPECT_EQ(Floats(store.data().begin(), store.data().end()), before);
  EXPECT_EQ(store.len(), 4u);
  EXPECT_FALSE(store.node_to_slot().contains(60));
}

TEST(EmbeddingStore, ACopyIsIndependent) {
  EmbeddingStore source = three_nodes();
  source.set_model_id("model-v2");
  EmbeddingStore copy(source);
  // Each side is changed once, the copy by a write and the source by a removal, so shared data
  // would show up in either direction.
  ASSERT_TRUE(copy.set_embedding(10, Floats{9, 9}));
  ASSERT_TRUE(source.remove_embedding(20));
  EXPECT_EQ(values_of(source, 10), (Floats{3, 4}));
  EXPECT_EQ(values_of(copy, 20), (Floats{1, 0}));
  EXPECT_EQ(copy.model_id(), "model-v2");
  EXPECT_EQ(copy.len(), 3u);
}

}  // namespace
}  // namespace ombrel::graph::schema
