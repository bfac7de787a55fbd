/*
 * Checks what happens when a graph held through a shared pointer is made ready for writing: a sole
 * holder keeps its object, while a handle with other owners is pointed at a copy that carries on
 * the same id and generation. The tests build a handle, pass it through made_private, then compare
 * pointers, node counts and storage kinds with what the other holder still sees. The last two look
 * at a side effect of the same call, the merging of index layers that no other copy shares.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../storage/temp_dir.hpp"
#include "ombrel/datatypes/value_text.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/graph_fixture.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"

namespace ombrel::graph::dir_graph::copy_on_write_handle_test {
namespace {

using storage::MemoryGraph;
using storage::backend::GraphBackend;
using Nodes = std::vector<std::uint32_t>;

// Ids run from 0 to count - 1. In a fresh graph the node indices come out as the same numbers,
// which later tests rely on when they name nodes 0, 1 and 2.
std::shared_ptr<DirGraph> handle_with_nodes(std::int64_t count) {
  auto handle = std::make_shared<DirGraph>();
  for (std::int64_t i = 0; i < count; ++i) testing::add_node(*handle, "T", Value::int64(i));
  return handle;
}

// Takes the handle by reference because the call may replace the graph it points to. A failure is
// recorded without ending the test and comes back as null.
DirGraph* made_private(std::shared_ptr<DirGraph>& handle) {
  auto graph = make_dir_graph_mut_preserving_lineage(handle);
  EXPECT_TRUE(graph.has_value());
  return graph.value_or(nullptr);
}

TEST(CopyOnWriteHandle, ASoleHolderGetsItsGraphBack) {
  auto handle = handle_with_nodes(3);
  const DirGraph* before = handle.get();
  EXPECT_EQ(made_private(handle), before);
  EXPECT_EQ(handle.get(), before);
}

TEST(CopyOnWriteHandle, AGraphSharedWithASavedStateIsCopiedWithItsIdAndGeneration) {
  auto handle = handle_with_nodes(3);
  handle->generation = 4;
  // The second owner is what forces the copy; with the handle alone, the graph would come back
  // unchanged as in the test above.
  const std::shared_ptr<const DirGraph> saved = handle;
  DirGraph* graph = made_private(handle);
  ASSERT_NE(graph, saved.get());
  EXPECT_EQ(graph->graph_id, saved->graph_id);
  EXPECT_EQ(graph->generation, 4u);
  testing::add_node(*graph, "T", Value::int64(9));
  EXPECT_EQ(graph->backend.node_count(), 4u);
  EXPECT_EQ(saved->backend.node_count(), 3u);
  EXPECT_EQ(saved->type_indices.get("T")->to_vec(), (Nodes{0, 1, 2}));
}

TEST(CopyOnWriteHandle, ADiskCopyContinuesTheLineage) {
  const storage::testing::TempDir dir;
  auto disk = DirGraph::new_disk(dir / "graph");
  ASSERT_TRUE(disk.has_value()) << disk.error();
  auto handle = std::make_shared<DirGraph>(std::move(*disk));
  const std::shared_ptr<const DirGraph> saved = handle;
  ASSERT_NE(saved->backend.disk()->lease(), nullptr);
  ASSERT_NE(saved->backend.disk()->workspace(), nullptr);
  DirGraph* graph = made_private(handle);
  ASSERT_NE(graph, saved.get());
  const storage::disk::DiskGraph* copy = graph->backend.disk();
  EXPECT_EQ(copy->lease(), saved->backend.disk()->lease());
  // The copy holds the very same lease object as its source and lists the source's workspace among
  // its retired ones.
  const auto& retired = copy->retired_workspaces();
  EXPECT_NE(std::find(retired.begin(), retired.end(), saved->backend.disk()->workspace()), retired.end());
}

// A graph whose memory storage is the same object as `source`'s.
std::shared_ptr<DirGraph> sharing_storage_of(const DirGraph& source) {
  auto handle = std::make_shared<DirGraph>();
  // Copying the shared pointer out of the variant gives one MemoryGraph two owners, while the new
  // handle itself has a single one. Type indices stay empty here, so only the storage is worth
  // comparing.
  handle->backend = GraphBackend(GraphBackend::Storage{std::get<std::shared_ptr<MemoryGraph>>(source.backend.storage())});
  return handle;
}

TEST(CopyOnWriteHandle, ASharedMemoryStorageIsForkedUnlessItsSlotMirrorLagsBehind) {
  struct Case {
    const char* name;
    Nodes removed;
    bool forked;
  };
  // Six nodes fill slots 0 to 5. Removing 5 leaves 4 as the highest live slot, so the live bound
  // is 5, the freed slot itself, and a fork is possible. Removing 4 and 5 lowers the bound to 4
  // with slot 5 beyond it, and the storage is copied instead.
  const Case cases[] = {
      {"untouched", {}, true},
      {"inner slot vacated", {1}, false},
      {"last two slots vacated", {4, 5}, false},
      {"last slot alone vacated: the freed slot is the live bound", {5}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto owner = handle_with_nodes(6);
    for (const std::uint32_t node : c.removed) ASSERT_TRUE(owner->backend.remove_node(node));
    auto handle = sharing_storage_of(*owner);
    DirGraph* graph = made_private(handle);
    const auto& storage = graph->backend.storage();
    EXPECT_EQ(std::holds_alternative<storage::forked::ForkedGraph>(storage), c.forked);
    if (const auto* memory = std::get_if<std::shared_ptr<MemoryGraph>>(&storage)) {
      EXPECT_NE(memory->get(), std::get<std::shared_ptr<MemoryGraph>>(owner->backend.storage()).get()) << "a deep copy";
    }
    EXPECT_EQ(graph->backend.node_count(), 6 - c.removed.size());
  }
}

TEST(CopyOnWriteHandle, PrivateNewestTypeLevelsMerge) {
  auto handle = handle_with_nodes(2);
  const storage::TypeIndexStore old_state = handle->type_indices;  // shares the first level
  handle->type_indices.push_to_type("T", 7);
  // Only the level holding 7 is unshared at this point, so there is nothing to merge it with.
  made_private(handle);
  ASSERT_EQ(handle->type_indices.bucket("T")->levels().size(), 2u) << "the newest level alone is private";
  {
    // While this copy lives, the level holding 7 is shared, so 8 has to open a third level. Once
    // the copy is gone, both levels belong to the handle alone and can merge.
    const storage::TypeIndexStore briefly = handle->type_indices;
    handle->type_indices.push_to_type("T", 8);
  }
  ASSERT_EQ(handle->type_indices.bucket("T")->levels().size(), 3u);
  made_private(handle);
  const auto levels = handle->type_indices.bucket("T")->levels();
  ASSERT_EQ(levels.size(), 2u) << "the two private levels merged";
  EXPECT_EQ(levels[0], old_state.bucket("T")->levels()[0]) << "the shared level stays";
  EXPECT_EQ(*levels[1], (Nodes{7, 8}));
  EXPECT_EQ(handle->type_indices.get("T")->to_vec(), (Nodes{0, 1, 7, 8}));
}

TEST(CopyOnWriteHandle, AnAllPrivateEqualityIndexEndsFlatWithoutRemovalMarks) {
  auto handle = handle_with_nodes(0);
  ValueIndex& index = handle->property_indices[{"T", "g"}];
  index.entry_or_default(Value::int64(1)) = {0};
  index.entry_or_default(Value::int64(2)) = {1};
  {
    // This copy makes the existing layer shared, so the removal and the insertion go to a new
    // layer. The removal has to stay there as an empty entry that hides value 1 in the layer
    // beneath.
    const ValueIndex briefly = index;
    (void)index.remove(Value::int64(1));
    index.entry_or_default(Value::int64(3)) = {2};
  }
  ASSERT_GE(index.layer_count(), 2u);
  // With every layer unshared, all of them collapse into one. Nothing lies beneath it any more, so
  // removal marks have no entry left to hide and are dropped.
  made_private(handle);
  const ValueIndex& compacted = handle->property_indices.at({"T", "g"});
  ASSERT_EQ(compacted.layer_count(), 1u);
  for (const auto& [value, nodes] : *compacted.layers()[0]) EXPECT_TRUE(nodes.has_value()) << datatypes::to_string(value);
  EXPECT_EQ(compacted.get(Value::int64(1)), nullptr);
  EXPECT_EQ(*compacted.get(Value::int64(3)), Nodes{2});
}

}  // namespace
}  // namespace ombrel::graph::dir_graph::copy_on_write_handle_test
