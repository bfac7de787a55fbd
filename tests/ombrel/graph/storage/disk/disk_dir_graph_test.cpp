/*
 * Exercises DirGraph operations on a disk graph held inside a recording wrapper: building pending
 * edges, deleting nodes, reporting a failed build and copying for a writer. The fixture leaves
 * nodes 0 to 2 with one edge 0 -> 1 still pending. Tests therefore call ensure_disk_edges_built
 * first, and the failure test relies on that edge not being built yet.
 */
#include <gtest/gtest.h>

#include "disk_fixture.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/mutation/detach_delete.hpp"
#include "ombrel/graph/storage/disk/property_index_state.hpp"

namespace ombrel::graph::storage::disk {
namespace {

using namespace testing;
using backend::GraphBackend;
using dir_graph::DirGraph;
using mapped::FileOp;
using mapped::ScopedFileFault;

class DiskDirGraph : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(interner_.get_or_intern("Track"));
    DiskGraph disk = new_graph(dir_);
    add_nodes(disk, interner_, "Track", 3);
    // Keeps the edge below pending; added without it, there would be nothing for the tests to
    // build.
    disk.set_deferred_bulk(true);
    ASSERT_TRUE(disk.add_edge(0, 1, edge_of("A")));
    graph_->backend = GraphBackend::recording(GraphBackend::disk(std::move(disk)), false, false);
  }
  TempDir dir_;
  StringInterner interner_;
  std::shared_ptr<DirGraph> graph_ = std::make_shared<DirGraph>();
};

TEST_F(DiskDirGraph, PendingEdgesAreBuiltThroughARecording) {
  ASSERT_TRUE(graph_->ensure_disk_edges_built());
  EXPECT_EQ(graph_->backend.disk()->pending_edge_count(), 0u);
  EXPECT_EQ(graph_->backend.edges_directed(0, Direction::Outgoing).count(), 1u);
}

TEST_F(DiskDirGraph, DetachDeleteStalesEveryPersistentIndex) {
  ASSERT_TRUE(graph_->ensure_disk_edges_built());
  DiskGraph& disk = *graph_->backend.disk_mut();
  ASSERT_TRUE(disk.build_property_index("Track", "mood"));
  ASSERT_TRUE(disk.build_global_property_index("title"));
  // Shows that the index serves before the deletion, so the null results further down are due to
  // the deletion.
  ASSERT_NE(disk.serving_property_index("Track", "mood"), nullptr);

  const auto deleted = mutation::detach_delete_nodes(*graph_, {1});
  ASSERT_TRUE(deleted.has_value()) << deleted.error().message();
  EXPECT_EQ(deleted->second, 1u) << "the edge 0 -> 1 goes with its node";
  const DiskIndexFreshness& freshness = disk.property_index_state().index_freshness;
  EXPECT_FALSE(freshness.typed_is_fresh(PropertyIndexState::TypedKey{"Track", "mood"}, disk.node_slot_bound()));
  EXPECT_FALSE(freshness.global_is_fresh("title", disk.node_slot_bound()));
  EXPECT_EQ(disk.serving_property_index("Track", "mood"), nullptr);
  EXPECT_EQ(disk.serving_global_index("title"), nullptr);
}

TEST_F(DiskDirGraph, AFailedBuildNamesItself) {
  const ScopedFileFault fault(FileOp::Resize);
  const auto failed = graph_->ensure_disk_edges_built();
  ASSERT_FALSE(failed.has_value());
  // rfind with position 0 matches at the start only, so this is a prefix test; the rest of the
  // message is left open.
  EXPECT_EQ(failed.error().rfind("disk CSR build failed: ", 0), 0u);
  // The edge is still pending after the failure, not lost.
  EXPECT_EQ(graph_->backend.disk()->pending_edge_count(), 1u);
}

TEST_F(DiskDirGraph, AWriterCopyContinuesTheLineageAndFailsWithTheCopy) {
  ASSERT_TRUE(graph_->ensure_disk_edges_built());
  // A second owner makes the graph shared, so asking for a mutable one has to copy it.
  const std::shared_ptr<DirGraph> reader = graph_;
  {
    // The fault ends with this block, so the same call can succeed right after it.
    const ScopedFileFault fault(FileOp::Map);
    const auto failed = dir_graph::make_dir_graph_mut_preserving_lineage(graph_);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message().rfind("File I/O error: failed to clone disk node slots snapshot: ", 0), 0u)
        << failed.error().message();
  }
  auto writer = dir_graph::make_dir_graph_mut_preserving_lineage(graph_);
  ASSERT_TRUE(writer.has_value());
  EXPECT_NE(*writer, reader.get());
  // The copy holds the very same lease as the reader, although it is a separate graph.
  EXPECT_EQ((*writer)->backend.disk()->lease(), reader->backend.disk()->lease());
  ASSERT_TRUE((*writer)->backend.add_edge(1, 2, edge_of("B")));
  EXPECT_EQ(reader->backend.edge_count(), 1u) << "the reader keeps its graph";
  EXPECT_EQ((*writer)->backend.edge_count(), 2u);
}

}  // namespace
}  // namespace ombrel::graph::storage::disk
