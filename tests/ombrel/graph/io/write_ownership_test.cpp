/*
 * Exercises how publishing and discarding treat the lease, the snapshot, the file identity and the
 * version numbers held in one ownership record. A publish goes ahead only while the file on disk
 * is still the recorded one and the lease can be had. Success clears the lease and the snapshot,
 * whereas a failed save keeps both for a retry. The fixture fills the record by hand.
 */
#include "ombrel/graph/io/write_ownership.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/portable_writer.hpp"
#include "ombrel/graph/storage/temp_dir.hpp"
#include "ombrel/graph/storage/file_bytes.hpp"

namespace ombrel::graph::io {
namespace {

namespace fs = std::filesystem;
using storage::testing::read_text;
using dir_graph::DirGraph;
using storage::testing::TempDir;

// A graph saved at `path` and an ownership recorded as it was loaded, then one change made.
struct Owned {
  TempDir dir;
  fs::path path = dir / "g.omb";
  std::shared_ptr<DirGraph> graph = std::make_shared<DirGraph>();
  WriteOwnership ownership;

  // The save has to come first, because the identity is captured from the file it writes. Both
  // versions start at the graph's generation, meaning nothing is unpublished.
  Owned() {
    EXPECT_TRUE(save_graph_with(graph, path));
    ownership.path = path;
    ownership.identity = GraphFileIdentity::capture(path).value();
    ownership.published_version = graph->generation;
    ownership.highest_version = graph->generation;
  }
  void change() {
    // The clone is taken before the generation moves, so the snapshot holds the state a discard
    // goes back to.
    ownership.snapshot = std::make_shared<DirGraph>(graph->clone().value());
    graph->generation += 3;
  }
};

TEST(WriteOwnership, PublishAfterAnOutsideReplaceWritesNothing) {
  Owned owned;
  std::ofstream(owned.path, std::ios::binary | std::ios::trunc) << "replaced by someone else";
  auto published = owned.ownership.publish(owned.graph);
  ASSERT_FALSE(published.has_value());
  ASSERT_TRUE(std::holds_alternative<ChangedOnDisk>(published.error()));
  EXPECT_EQ(std::get<ChangedOnDisk>(published.error()).path, owned.path);
  EXPECT_EQ(read_text(owned.path), "replaced by someone else");
  EXPECT_FALSE(owned.ownership.lease.has_value());  // nothing was unpublished
}

TEST(WriteOwnership, ALeaseHeldElsewhereNamesItsHolder) {
  Owned owned;
  // This lease stays alive until the test ends, so the publish below cannot get its own, and the
  // refusal carries the label given here.
  auto other = GraphWriterLease::acquire_labeled(owned.path, std::chrono::milliseconds(0), "importer");
  ASSERT_TRUE(other.has_value());
  auto published = owned.ownership.publish(owned.graph);
  ASSERT_FALSE(published.has_value());
  ASSERT_TRUE(std::holds_alternative<LeaseRefusal>(published.error()));
  EXPECT_EQ(std::get<LeaseRefusal>(published.error()).holder->label, "importer");
}

TEST(WriteOwnership, AFailedSaveKeepsTheLeaseAndTheChangesAndARetryPublishes) {
  Owned owned;
  owned.change();
  {
    // The fault ends with this block, which lets the retry further down succeed.
    ScopedSaveFault fault(SaveStage::Rename);
    auto failed = owned.ownership.publish(owned.graph);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(std::holds_alternative<IoError>(failed.error()));
  }
  EXPECT_TRUE(owned.ownership.lease.has_value());
  EXPECT_NE(owned.ownership.snapshot, nullptr);
  EXPECT_NE(owned.ownership.published_version, owned.graph->generation);
  ASSERT_TRUE(owned.ownership.publish(owned.graph));
  EXPECT_FALSE(owned.ownership.lease.has_value());
  EXPECT_EQ(owned.ownership.snapshot, nullptr);
  EXPECT_EQ(owned.ownership.published_version, owned.graph->generation);
  ASSERT_TRUE(owned.ownership.publish(owned.graph));  // the recorded identity is the new file's
}

TEST(WriteOwnership, DiscardRestoresTheSnapshotUnderAFreshGeneration) {
  Owned owned;
  owned.change();
  const auto snapshot = owned.ownership.snapshot;
  const std::uint64_t seen = owned.graph->generation;
  owned.ownership.lease.emplace(GraphWriterLease::acquire_labeled(owned.path, std::chrono::milliseconds(0), {}).value());
  owned.ownership.discard(owned.graph);
  // Discard moves on from the generation already seen instead of returning to the old one.
  // Starting from g, the change gives g + 3 and the discard g + 4, so one number never stands for
  // two contents.
  EXPECT_EQ(owned.graph->generation, seen + 1);
  EXPECT_EQ(owned.ownership.published_version, seen + 1);
  EXPECT_EQ(owned.ownership.highest_version, seen + 1);
  EXPECT_EQ(owned.ownership.snapshot, nullptr);
  EXPECT_FALSE(owned.ownership.lease.has_value());

  auto before = owned.graph;
  owned.ownership.discard(owned.graph);  // no snapshot: only the lease goes
  EXPECT_EQ(owned.graph, before);
}

}  // namespace
}  // namespace ombrel::graph::io
