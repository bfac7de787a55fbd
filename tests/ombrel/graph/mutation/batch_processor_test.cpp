/*
 * Drives BatchProcessor directly with queued creations and updates. Actions are queued with
 * add_action, which applies a full chunk by itself, and execute applies what is left and returns
 * the totals. The cases cover chunk boundaries, the order inside a chunk, conflict modes on
 * existing nodes, and undoing batches through the journal. No id matching happens at this level:
 * updates name their node by index.
 */
#include "ombrel/graph/mutation/batch_processor.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/storage/backend/undo_replay.hpp"
#include "ombrel/graph/storage/key_fixture.hpp"

namespace ombrel::graph::mutation {
namespace {

using datatypes::Value;
using storage::InternedKey;

using storage::testing::key;

NodeAction creation(std::string type, std::int64_t id, std::vector<storage::KeyValue> props = {}) {
  return NodeCreation{std::move(type), std::move(props), Value::int64(id), Value::string("t")};
}

// Without a title the update carries none, which is different from carrying a Null title.
NodeAction update(std::uint32_t node, ConflictMode mode, std::vector<storage::KeyValue> props,
                  std::optional<Value> title = std::nullopt) {
  return NodeUpdate{std::move(props), std::move(title), node, mode};
}

TEST(BatchProcessor, AnEmptyLoadStillAppliesOneChunk) {
  dir_graph::DirGraph graph;
  // The processor is used up by execute, hence the temporary here and the std::move in the other
  // cases.
  const auto totals = BatchProcessor(0).execute(graph);
  ASSERT_TRUE(totals.has_value());
  EXPECT_EQ(totals->created + totals->updated, 0u);
  EXPECT_GE(totals->seconds, 0.0);
  // With no actions queued, the interned key is the visible trace that a chunk was applied.
  EXPECT_TRUE(graph.interner.try_resolve(key("_provisional")).has_value());
}

TEST(BatchProcessor, LargeLoadsApplyEveryThousandCreations) {
  dir_graph::DirGraph graph;
  BatchProcessor processor(2500);
  for (int i = 0; i < 2500; ++i) {
    ASSERT_TRUE(processor.add_action(creation("T", i), graph));
    // The thousandth action triggers the write. At i = 998 there are 999 queued and no nodes, at i
    // = 999 the count jumps to 1000, and at i = 1999 to 2000. The last 500 wait for execute.
    const std::uint32_t expected = i < 999 ? 0 : i < 1999 ? 1000 : 2000;
    ASSERT_EQ(graph.backend.node_count(), expected) << i;
  }
  const auto totals = std::move(processor).execute(graph);
  ASSERT_TRUE(totals.has_value());
  EXPECT_EQ(totals->created, 2500u);
  EXPECT_EQ(graph.backend.column_store(key("T"))->row_count(), 2500u);
  EXPECT_EQ(graph.type_indices.get("T")->size(), 2500u);
  EXPECT_EQ(graph.backend.get_node_id(2499), Value::int64(2499));
}

TEST(BatchProcessor, CreationsComeFirstInAChunkAndTypesGetTheirOwnRows) {
  dir_graph::DirGraph graph;
  BatchProcessor processor(5);
  // Node 0 does not exist yet. The update succeeds only because the chunk applies its creations
  // before its updates.
  ASSERT_TRUE(processor.add_action(update(0, ConflictMode::Update, {{key("k"), Value::int64(9)}}), graph));
  // All four creations carry id 1 and still make four nodes, since the processor does not look for
  // duplicates.
  for (const char* type : {"A", "B", "A", "B"}) ASSERT_TRUE(processor.add_action(creation(type, 1), graph));
  const auto totals = std::move(processor).execute(graph);
  ASSERT_TRUE(totals.has_value());
  EXPECT_EQ(totals->created, 4u);
  EXPECT_EQ(totals->updated, 1u) << "the update found the node created after it was queued";
  EXPECT_EQ(graph.backend.get_node_property(0, key("k")), Value::int64(9));
  for (std::uint32_t node = 0; node < 4; ++node) {
    // Nodes 0 to 3 alternate A, B, A, B, and rows are numbered per type, so node 2 is row 1 of A
    // and node 3 is row 1 of B.
    EXPECT_EQ(graph.backend.node_weight(node)->properties.columnar_row(), std::optional<std::uint32_t>(node / 2));
    EXPECT_EQ(graph.backend.node_type_of(node), key(node % 2 == 0 ? "A" : "B"));
  }
}

TEST(BatchProcessor, ConflictModesOnExistingNodes) {
  dir_graph::DirGraph graph;
  BatchProcessor setup(4);
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(setup.add_action(
        creation("T", i, {{key("a"), Value::int64(1)}, {key("_provisional"), Value::boolean(true)}}), graph));
  }
  ASSERT_TRUE(std::move(setup).execute(graph));
  // Gives Preserve an empty title to fill; the other nodes keep "t".
  graph.backend.set_node_title(3, Value::null());

  BatchProcessor processor(6);
  const std::vector<storage::KeyValue> pairs = {{key("a"), Value::int64(2)}, {key("b"), Value::int64(3)}};
  ASSERT_TRUE(processor.add_action(update(0, ConflictMode::Replace, {{key("b"), Value::int64(5)}}, Value::string("R")), graph));
  ASSERT_TRUE(processor.add_action(update(1, ConflictMode::Sum, pairs), graph));
  ASSERT_TRUE(processor.add_action(update(2, ConflictMode::Preserve, pairs, Value::string("P")), graph));
  ASSERT_TRUE(processor.add_action(update(3, ConflictMode::Preserve, {}, Value::string("P")), graph));
  // Node 2 gets a Preserve and a Skip, but only the first counts. Node 77 does not exist and is
  // passed over without failing the batch, so the total is four.
  ASSERT_TRUE(processor.add_action(update(2, ConflictMode::Skip, pairs), graph));
  ASSERT_TRUE(processor.add_action(update(77, ConflictMode::Update, pairs), graph));
  const auto totals = std::move(processor).execute(graph);
  ASSERT_TRUE(totals.has_value());
  EXPECT_EQ(totals->updated, 4u) << "skipped and missing nodes are not counted";

  EXPECT_EQ(graph.backend.get_node_title(0), Value::string("R"));
  EXPECT_FALSE(graph.backend.get_node_property(0, key("a")).has_value()) << "Replace keeps only the pairs";
  EXPECT_EQ(graph.backend.get_node_property(0, key("b")), Value::int64(5));
  // For nodes, Sum overwrites like Update: the stored 1 becomes 2, not 1 + 2 = 3.
  EXPECT_EQ(graph.backend.get_node_property(1, key("a")), Value::int64(2));
  EXPECT_FALSE(graph.backend.get_node_property(1, key("_provisional")).has_value()) << "Sum clears it like Update";
  EXPECT_EQ(graph.backend.get_node_title(2), Value::string("t")) << "Preserve keeps a title";
  EXPECT_EQ(graph.backend.get_node_property(2, key("a")), Value::int64(1));
  // Preserve still adds b, because node 2 had no value for it.
  EXPECT_EQ(graph.backend.get_node_property(2, key("b")), Value::int64(3));
  EXPECT_EQ(graph.backend.get_node_title(3), Value::string("P")) << "Preserve fills a Null title";
}

TEST(BatchProcessor, RollbackRemovesANewTypesStoreAndBucket) {
  dir_graph::DirGraph graph;
  graph.backend.install_undo_journal();
  BatchProcessor processor(3);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(processor.add_action(creation("New", i), graph));
  ASSERT_TRUE(std::move(processor).execute(graph));
  // Confirms the bucket was there before the replay; otherwise its absence afterwards would prove
  // nothing.
  ASSERT_EQ(graph.type_indices.get("New")->size(), 3u);
  auto journal = graph.backend.take_undo_journal();
  ASSERT_TRUE(journal.has_value());
  storage::backend::replay_undo(graph.backend, std::move(*journal), &graph);
  EXPECT_EQ(graph.backend.column_store(key("New")), nullptr);
  EXPECT_FALSE(graph.type_indices.contains_key("New"));
  EXPECT_EQ(graph.backend.node_count(), 0u);
}

TEST(BatchProcessor, RollbackCutsAnExistingTypesListBackAcrossChunks) {
  dir_graph::DirGraph graph;
  BatchProcessor setup(2);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(setup.add_action(creation("T", i), graph));
  ASSERT_TRUE(std::move(setup).execute(graph));
  // A separate copy of the list, to compare with after the replay.
  const std::vector<std::uint32_t> before = graph.type_indices.get("T")->to_vec();
  graph.backend.install_undo_journal();
  BatchProcessor processor(2500);
  std::optional<dir_graph::DirGraph> midway;  // taken after the first chunk of 500 T and 500 U
  for (int i = 0; i < 2500; ++i) {
    ASSERT_TRUE(processor.add_action(creation(i % 2 == 0 ? "T" : "U", 10 + i), graph));
    // The first chunk was applied at i = 999, so the graph holds 2 + 500 T nodes, while actions
    // 1000 to 1500 are still queued and not part of the clone. Chunks applied later must not show
    // up in the clone's list.
    if (i == 1500) {
      auto copy = graph.clone();
      ASSERT_TRUE(copy.has_value());
      midway.emplace(std::move(*copy));
    }
  }
  ASSERT_TRUE(std::move(processor).execute(graph));
  EXPECT_EQ(midway->type_indices.get("T")->size(), 502u) << "the copy keeps its nodes";
  const auto appended = graph.type_indices.get("T")->to_vec();
  ASSERT_EQ(appended.size(), 1252u);
  // Nodes 0 and 1 came from the setup, so action i becomes node 2 + i, and T takes the even ones.
  // Entry 2 is node 2, entry 3 is node 4, and the last entry, 1251, is node 2500.
  for (std::size_t i = 2; i < appended.size(); ++i) ASSERT_EQ(appended[i], 2 + 2 * (i - 2)) << i;
  auto journal = graph.backend.take_undo_journal();
  ASSERT_TRUE(journal.has_value());
  storage::backend::replay_undo(graph.backend, std::move(*journal), &graph);
  // T's list must shrink to its first two nodes even though several chunks appended to it, while
  // U, new since the journal was installed, loses its entry.
  EXPECT_EQ(graph.type_indices.get("T")->to_vec(), before);
  EXPECT_FALSE(graph.type_indices.contains_key("U"));
}

}  // namespace
}  // namespace ombrel::graph::mutation
