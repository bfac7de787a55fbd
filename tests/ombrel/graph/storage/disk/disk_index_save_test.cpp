/*
 * Checks how persistent property indexes travel through a save: stale ones are rebuilt first,
 * dropped ones are left out, and a rebuild that fails stops the save. The fixture fills a graph
 * with three nodes, and publish() saves it into the stage directory of a generation transaction,
 * adds the metadata file and publishes. The first test loads the published directory again and
 * queries it, while the second stops at the failing save.
 */
#include <gtest/gtest.h>

#include "disk_fixture.hpp"
#include "ombrel/graph/storage/disk/generation.hpp"
#include "ombrel/graph/storage/disk/index_naming.hpp"
#include "raw_file.hpp"

namespace ombrel::graph::storage::disk {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using testing::write_bytes;  // the byte-list form, also where a batch-mate declares another
using Nodes = std::vector<std::uint32_t>;

// A saved, published and reloaded graph carries its persistent indexes fresh.
class DiskIndexSave : public ::testing::Test {
 protected:
  void SetUp() override {
    // The names must be interned before add_nodes, which reads the interner but cannot extend it.
    for (const char* name : {"Track", "n", "title"}) ASSERT_TRUE(interner_.get_or_intern(name));
    add_nodes(graph_, interner_, "Track", 3);  // titles T0, T1, T2
  }
  fs::path publish() {
    auto txn = GenerationTxn::begin(dir_ / "saved");
    EXPECT_TRUE(txn) << (txn ? "" : txn.error().message());
    auto saved = graph_.save_to_dir(txn->stage_dir);
    EXPECT_TRUE(saved) << (saved ? "" : saved.error().message());
    // Written into the stage after the save and before the publish, which consumes the
    // transaction; its stage directory is not used after that.
    disk::testing::write_bytes(txn->stage_dir / kSnapshotMetadataFile, {'{', '}'});
    auto published = std::move(*txn).publish();
    EXPECT_TRUE(published) << (published ? "" : published.error().message());
    return published.value_or(fs::path());
  }
  TempDir dir_;
  StringInterner interner_;
  // Initialised from dir_, so it must stay declared after it. The graph lives in dir_/graph, apart
  // from the saved generations.
  DiskGraph graph_ = new_graph(dir_);
};

TEST_F(DiskIndexSave, ASaveRefreshesStaleIndexesAndLeavesDroppedOnesOut) {
  ASSERT_TRUE(graph_.build_property_index("Track", "title"));
  ASSERT_TRUE(graph_.build_property_index("Track", "n"));
  ASSERT_TRUE(graph_.drop_property_index("Track", "n"));
  // Makes the title index stale after it was built with T1 for node 1. A save that copied the old
  // files would still find T1 and miss "Renamed".
  graph_.set_node_title(1, Value::string("Renamed"));
  const fs::path published = publish();
  const fs::path seg = published / kSegmentDir;
  EXPECT_FALSE(fs::exists(typed_paths(seg, "Track", "n").meta)) << "a dropped index is not saved";
  auto loaded = DiskGraph::load_from_dir(published);
  ASSERT_TRUE(loaded) << loaded.error().message();
  const auto index = loaded->serving_property_index("Track", "title");
  ASSERT_NE(index, nullptr) << "a loaded index is fresh for the loaded nodes";
  EXPECT_EQ(index->lookup_eq_str("Renamed"), (Nodes{1}));
  EXPECT_TRUE(index->lookup_eq_str("T1").empty());
}

TEST_F(DiskIndexSave, AFailedRebuildStopsTheSave) {
  ASSERT_TRUE(graph_.build_property_index("Track", "title"));
  graph_.set_node_title(0, Value::string("Renamed"));
  fs::remove(typed_paths(graph_.live_dir(), "Track", "title").keys);
  // A directory now stands where the rebuild has to write its keys file. The title change before
  // it is what forces the rebuild; a fresh index would not need one.
  fs::create_directories(typed_paths(graph_.live_dir(), "Track", "title").keys);
  auto txn = GenerationTxn::begin(dir_ / "saved");
  ASSERT_TRUE(txn);
  const auto saved = graph_.save_to_dir(txn->stage_dir);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message().rfind("property index rebuild failed: ", 0), 0u) << saved.error().message();
}

}  // namespace
}  // namespace ombrel::graph::storage::disk
