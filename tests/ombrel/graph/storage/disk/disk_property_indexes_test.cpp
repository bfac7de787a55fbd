/*
 * Checks the life of persistent property indexes on a disk graph: building, serving, going stale,
 * dropping and rebuilding. An index is served while its freshness record still covers the graph's
 * nodes; writes and removals make records stale, and refresh_persistent_indexes rebuilds those
 * indexes. The base fixture builds indexes into the writer's workspace, whereas the derived one
 * places bundle files in the data directory and resets the state to imitate a loaded graph. The
 * last test goes through the dir_graph functions on a recorded disk backend.
 */
#include <gtest/gtest.h>

#include "disk_fixture.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/storage/disk/index_naming.hpp"
#include "ombrel/graph/storage/disk/property_index_state.hpp"
#include "raw_file.hpp"

namespace ombrel::graph::storage::disk {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using Nodes = std::vector<std::uint32_t>;
using TypedKey = PropertyIndexState::TypedKey;

class DiskPropertyIndexes : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"Track", "Album", "genre", "name", "mood", "title"}) {
      ASSERT_TRUE(interner_.get_or_intern(name));
    }
    // The nodes become 0, 1 and 2 for Track and 3 for Album. Node 2 has an empty genre and title
    // on purpose, to show where empty texts are indexed, skipped or replaced.
    add("Track", "rock", "One");
    add("Track", "pop", "Two");
    add("Track", "", "");
    add("Album", "jazz", "Blue");
  }
  // Appends a node whose store row holds `genre` and `name`; the id is "{type}-{row}".
  std::uint32_t add(std::string_view type, std::string_view genre, std::string_view title) {
    // Rows count per type and nodes per graph: the first Album is row 0 of its store, with id
    // "Album-0", but node 3.
    auto& store = graph_.column_stores_mut()[key(type)];
    if (store == nullptr) store = backend::testing::track_store(interner_, 0);
    ColumnStore& writable = make_private(store);
    const std::uint32_t row = writable.row_count();
    writable.push_id(Value::string(fmt::format("{}-{}", type, row)));
    writable.push_title(Value::string(std::string(title)));
    EXPECT_TRUE(writable.push_row(
        std::vector<KeyValue>{{key("genre"), Value::string(std::string(genre))}, {key("name"), Value::string("n")}}));
    return *graph_.add_node(columnar_node(type, row));
  }
  void build(std::string_view type, std::string_view property) {
    const auto built = graph_.build_property_index(type, property);
    // A failed ASSERT returns from this helper alone; the calling test records the failure and
    // goes on.
    ASSERT_TRUE(built.has_value()) << built.error().message();
  }
  bool typed_fresh(std::string_view type, std::string_view property) {
    // Compares with the current slot bound, so nodes appended since the build count as well as
    // writes. This asks the tracker directly and does not open an index.
    return graph_.property_index_state().index_freshness.typed_is_fresh(TypedKey{type, property},
                                                                        graph_.node_slot_bound());
  }
  bool global_fresh(const std::string& property) {
    return graph_.property_index_state().index_freshness.global_is_fresh(property, graph_.node_slot_bound());
  }
  SharedPropertyIndex registered(std::string_view type, std::string_view property) {
    // at() throws for a key that was never registered. A dropped index still has an entry, which
    // holds null.
    return graph_.property_index_state().property_indexes.at(TypedKey{type, property});
  }

  TempDir dir_;
  StringInterner interner_;
  DiskGraph graph_ = new_graph(dir_);
};

TEST_F(DiskPropertyIndexes, BuildsAreServedAndLookedUp) {
  const auto count = graph_.build_property_index("Track", "genre");
  ASSERT_TRUE(count.has_value()) << count.error().message();
  // Three Track nodes are counted, including node 2 with its empty genre; the Album node is not.
  EXPECT_EQ(*count, 3u);
  EXPECT_TRUE(fs::exists(typed_paths(graph_.live_dir(), "Track", "genre").meta)) << "written into the workspace";
  const auto typed = graph_.serving_property_index("Track", "genre");
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->lookup_eq_str("rock"), (Nodes{0}));
  EXPECT_EQ(typed->lookup_eq_str(""), (Nodes{2})) << "a typed index keeps an empty column text";
  EXPECT_TRUE(typed->lookup_eq_str("jazz").empty()) << "another type";
  ASSERT_TRUE(graph_.build_global_property_index("genre"));
  const auto global = graph_.serving_global_index("genre");
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(global->lookup_eq_str("jazz"), (Nodes{3}));
  EXPECT_TRUE(global->lookup_eq_str("").empty()) << "a global index skips empty texts";
  EXPECT_TRUE(graph_.has_property_index("Track", "genre"));
  EXPECT_FALSE(graph_.has_property_index("Track", "name"));
}

TEST_F(DiskPropertyIndexes, OnlyTheTitleAndIdFieldsReadTheNodesTitleAndId) {
  build("Track", "mood");
  EXPECT_EQ(graph_.serving_property_index("Track", "mood")->len(), 0u) << "no node holds mood: no title stands in";
  build("Track", "title");
  const auto titles = graph_.serving_property_index("Track", "title");
  EXPECT_EQ(titles->lookup_prefix_str(""), (Nodes{0, 2, 1})) << "One, Track-2, Two";
  EXPECT_EQ(titles->lookup_eq_str("Track-2"), (Nodes{2})) << "an empty title gives way to the id";
  build("Track", "id");
  EXPECT_EQ(graph_.serving_property_index("Track", "id")->lookup_prefix_str(""), (Nodes{0, 1, 2}));
  // A graph's alias of the id field reads the ids too.
  const auto aliases = [](InternedKey, std::string_view property) {
    return property == "hash" ? IndexedField::Id : plain_indexed_field(property);
  };
  ASSERT_TRUE(graph_.build_property_index("Track", "hash", aliases));
  EXPECT_EQ(graph_.serving_property_index("Track", "hash")->lookup_eq_str("Track-1"), (Nodes{1}));
  // This name was never interned and has no nodes, yet the build succeeds with an empty index that
  // is served.
  build("Nobody", "genre");
  EXPECT_EQ(graph_.serving_property_index("Nobody", "genre")->len(), 0u) << "a type without nodes";
}

TEST_F(DiskPropertyIndexes, AWriteStalesItsTypesAndEveryGlobalIndex) {
  build("Track", "genre");
  build("Track", "name");
  build("Album", "genre");
  ASSERT_TRUE(graph_.build_global_property_index("title"));
  // No index covers mood, so the stale results below follow from the type of the written node and
  // not from the property.
  ASSERT_TRUE(graph_.set_node_property(1, key("mood"), Value::string("calm")));
  EXPECT_FALSE(typed_fresh("Track", "genre"));
  EXPECT_FALSE(typed_fresh("Track", "name")) << "whatever property was written";
  EXPECT_FALSE(global_fresh("title"));
  EXPECT_TRUE(typed_fresh("Album", "genre"));
  EXPECT_EQ(graph_.serving_property_index("Track", "genre"), nullptr) << "a stale index is not served";
  EXPECT_EQ(graph_.serving_global_index("title"), nullptr);
  EXPECT_NE(graph_.serving_property_index("Album", "genre"), nullptr);
}

TEST_F(DiskPropertyIndexes, ANodeOfAnotherTypeAtTheBoundKeepsATypedIndexFresh) {
  build("Track", "genre");
  ASSERT_TRUE(graph_.build_global_property_index("title"));
  // The bound was 4 and the new Album takes slot 4. It cannot appear in a Track index, so that one
  // stays fresh, but it could appear in the global one. The Track added later could be in the
  // Track index and makes it stale.
  add("Album", "folk", "Green");
  EXPECT_TRUE(typed_fresh("Track", "genre"));
  EXPECT_FALSE(global_fresh("title")) << "a global bound never moves";
  add("Track", "folk", "Three");
  EXPECT_FALSE(typed_fresh("Track", "genre"));
}

TEST_F(DiskPropertyIndexes, RemovingANodeStalesEveryIndex) {
  build("Track", "genre");
  build("Album", "genre");
  ASSERT_TRUE(graph_.build_global_property_index("title"));
  ASSERT_TRUE(graph_.remove_node(1).has_value());
  EXPECT_FALSE(typed_fresh("Track", "genre"));
  EXPECT_FALSE(typed_fresh("Album", "genre")) << "a removal concerns every type";
  EXPECT_FALSE(global_fresh("title"));
}

TEST_F(DiskPropertyIndexes, WritesAreTrackedOnlyOnceAnIndexExists) {
  ASSERT_TRUE(graph_.set_node_property(0, key("mood"), Value::string("a")));  // nothing tracks this
  // The write before it left no trace, so an index built afterwards starts out fresh.
  EXPECT_FALSE(graph_.property_index_state().index_freshness.tracks_anything(graph_.data_dir()));
  build("Track", "genre");
  EXPECT_TRUE(typed_fresh("Track", "genre"));
  ASSERT_TRUE(graph_.set_node_property(0, key("mood"), Value::string("b")));
  EXPECT_FALSE(typed_fresh("Track", "genre")) << "the build switched tracking on";
}

TEST(DiskIndexFreshnessFlag, IndexFileNamesSwitchTrackingOn) {
  const TempDir dir;
  fs::create_directories(dir / "with");
  fs::create_directories(dir / "without");
  // The file is empty: its name is what switches tracking on, not its content.
  write_bytes(dir / "with" / "property_index_Track_genre_meta.bin", {});
  write_bytes(dir / "without" / "id_indices.bin", {});
  EXPECT_TRUE(DiskIndexFreshness(0).tracks_anything(dir / "with"));
  EXPECT_FALSE(DiskIndexFreshness(0).tracks_anything(dir / "without"));
  EXPECT_FALSE(DiskIndexFreshness(0).tracks_anything(dir / "missing"));
  DiskIndexFreshness settled(0);
  // The first answer is kept, so the same object later says no even for the directory that holds
  // an index file.
  EXPECT_FALSE(settled.tracks_anything(dir / "without"));
  EXPECT_FALSE(settled.tracks_anything(dir / "with")) << "computed once";
}

// Bundles in the data directory of a freshly "loaded" graph, whose trackers cover its nodes.
class LoadedDiskIndexes : public DiskPropertyIndexes {
 protected:
  void SetUp() override {
    DiskPropertyIndexes::SetUp();
    // Discards the state gathered while the nodes were added, so the trackers start out covering
    // all four nodes.
    graph_.reset_property_index_state();
  }
  void bundle(const BundlePaths& paths, IndexIdentity identity) {
    // Writes the files directly, without registering anything in the graph, so serving has to find
    // them on disk. The one entry maps "rock" to node 0 whatever the property, which is enough to
    // see whether a bundle is served.
    ASSERT_TRUE(PropertyIndex::build_at(paths, {{"rock", 0}}, identity));
  }
};

TEST_F(LoadedDiskIndexes, BundlesOnDiskAreServedUntilStaleInvalidatedOrDropped) {
  bundle(typed_paths(graph_.data_dir(), "Track", "genre"), IndexIdentity::typed("Track", "genre"));
  bundle(typed_paths(graph_.data_dir(), "Album", "genre"), IndexIdentity::typed("Album", "genre"));
  bundle(global_paths(graph_.data_dir(), "title"), IndexIdentity::global("title"));
  ASSERT_NE(graph_.serving_property_index("Track", "genre"), nullptr);
  ASSERT_NE(graph_.serving_global_index("title"), nullptr);
  // Done while the Album bundle is still fresh and unopened, so the refusal comes from this mark
  // and not from staleness. The title change further down then makes the other two stale.
  graph_.property_index_state().invalidated_property_indexes.insert(TypedKey{"Album", "genre"});
  EXPECT_EQ(graph_.serving_property_index("Album", "genre"), nullptr) << "invalidated";
  EXPECT_FALSE(graph_.has_property_index("Album", "genre"));
  graph_.set_node_title(0, Value::string("Renamed"));
  EXPECT_EQ(graph_.serving_property_index("Track", "genre"), nullptr) << "stale";
  EXPECT_EQ(graph_.serving_global_index("title"), nullptr);
}

TEST_F(LoadedDiskIndexes, ADroppedIndexIsNotServedFromThePublishedBundle) {
  const BundlePaths published = typed_paths(graph_.data_dir(), "Track", "genre");
  bundle(published, IndexIdentity::typed("Track", "genre"));
  // Returns true although the graph had not opened the index. The bundle in the data directory
  // must stay, so the drop is remembered in the state and the file name is withdrawn from the next
  // save.
  ASSERT_EQ(graph_.drop_property_index("Track", "genre"), true);
  EXPECT_TRUE(fs::exists(published.meta)) << "the published generation is left as it is";
  EXPECT_FALSE(graph_.has_property_index("Track", "genre"));
  EXPECT_EQ(graph_.serving_property_index("Track", "genre"), nullptr);
  EXPECT_TRUE(graph_.withdrawn_index_files().contains(published.meta.filename().string()))
      << "the next save leaves it out";
}

TEST_F(LoadedDiskIndexes, ALegacyBundleIsServedWithoutIdentityChecks) {
  const BundlePaths legacy = legacy_file_paths(graph_.data_dir(), "Track", "genre");
  ASSERT_TRUE(PropertyIndex::build_at(legacy, {{"rock", 0}}, IndexIdentity::typed("Track", "genre")));
  // Replaces the whole meta file by two 64-bit numbers, so the identity passed to build_at is no
  // longer in it. The keys and the rest of the bundle stay as built.
  write_bytes(legacy.meta, RawBytes().u64(1).u64(4).bytes());
  const auto served = graph_.serving_property_index("Track", "genre");
  ASSERT_NE(served, nullptr);
  EXPECT_EQ(served->lookup_eq_str("rock"), (Nodes{0}));
}

TEST_F(LoadedDiskIndexes, AnInvalidBundleIsRememberedAbsent) {
  const BundlePaths paths = typed_paths(graph_.data_dir(), "Track", "genre");
  bundle(paths, IndexIdentity::typed("Track", "genre"));
  const auto good_meta = read_bytes(paths.meta);
  // One byte is no valid meta file. The test swaps bad and good content twice: has_property_index
  // follows the file each time, while a failed serving attempt makes the absence stick, and from
  // then on for has_property_index too.
  write_bytes(paths.meta, {1});
  EXPECT_FALSE(graph_.has_property_index("Track", "genre"));
  write_bytes(paths.meta, good_meta);
  EXPECT_TRUE(graph_.has_property_index("Track", "genre")) << "the existence test remembers nothing";
  write_bytes(paths.meta, {1});
  EXPECT_EQ(graph_.serving_property_index("Track", "genre"), nullptr);
  write_bytes(paths.meta, good_meta);
  EXPECT_EQ(graph_.serving_property_index("Track", "genre"), nullptr) << "serving remembered the absence";
  EXPECT_FALSE(graph_.has_property_index("Track", "genre"));
}

TEST_F(DiskPropertyIndexes, ADroppedIndexIsGoneAndItsFilesWithIt) {
  build("Track", "genre");
  const auto dropped = graph_.drop_property_index("Track", "genre");
  ASSERT_TRUE(dropped.has_value()) << dropped.error();
  EXPECT_TRUE(*dropped);
  EXPECT_FALSE(graph_.has_property_index("Track", "genre"));
  EXPECT_EQ(graph_.serving_property_index("Track", "genre"), nullptr);
  // Unlike a bundle in the data directory, one in the writer's own workspace is deleted from disk.
  for (const fs::path& path : removal_paths(graph_.live_dir(), "Track", "genre")) EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(graph_.drop_property_index("Track", "genre"), false) << "nothing left to drop";
}

TEST_F(DiskPropertyIndexes, RefreshRebuildsExactlyTheStaleIndexes) {
  ASSERT_TRUE(graph_.refresh_persistent_indexes(graph_.live_dir())) << "nothing to do";
  build("Track", "genre");
  build("Album", "genre");
  build("Track", "name");
  ASSERT_TRUE(graph_.build_global_property_index("title"));
  build("Track", "mood");
  ASSERT_TRUE(graph_.drop_property_index("Track", "mood"));
  // The handles are compared after the refresh: an equal one means the index was left alone, a
  // different one that it was replaced.
  const auto album = registered("Album", "genre");
  const auto track = registered("Track", "genre");
  // Writing to a Track node makes Track/genre, Track/name and the global title index stale, while
  // Album/genre stays fresh. The dropped Track/mood must not come back with them.
  ASSERT_TRUE(graph_.set_node_property(0, key("genre"), Value::string("metal")));
  ASSERT_TRUE(graph_.refresh_persistent_indexes(graph_.live_dir()));
  EXPECT_EQ(registered("Album", "genre"), album) << "a fresh index is left alone";
  EXPECT_NE(registered("Track", "genre"), track);
  EXPECT_EQ(registered("Track", "mood"), nullptr) << "a dropped index is not rebuilt";
  EXPECT_TRUE(typed_fresh("Track", "name"));
  EXPECT_TRUE(global_fresh("title"));
  EXPECT_EQ(graph_.serving_property_index("Track", "genre")->lookup_eq_str("metal"), (Nodes{0}));
}

TEST_F(DiskPropertyIndexes, ARefreshStopsAtTheFirstFailedRebuild) {
  for (const char* property : {"genre", "mood", "name"}) build("Track", property);
  ASSERT_TRUE(graph_.build_global_property_index("title"));
  ASSERT_TRUE(graph_.set_node_property(0, key("genre"), Value::string("metal")));
  const fs::path workspace = dir_ / "elsewhere";
  // Typed indexes are rebuilt in the order genre, mood, name. The directory blocks the keys file
  // of mood, so genre is finished, and name and the global title index are never reached.
  fs::create_directories(typed_paths(workspace, "Track", "mood").keys);  // a directory where a file must go
  EXPECT_FALSE(graph_.refresh_persistent_indexes(workspace).has_value());
  EXPECT_TRUE(typed_fresh("Track", "genre")) << "the first rebuild stays";
  EXPECT_TRUE(fs::exists(typed_paths(workspace, "Track", "genre").meta));
  EXPECT_FALSE(typed_fresh("Track", "name")) << "the third is untouched";
  EXPECT_FALSE(global_fresh("title")) << "globals come after every typed index";
}

TEST_F(DiskPropertyIndexes, ABundleInARetiredWorkspaceIsRebuiltIntoTheCurrentOne) {
  build("Track", "genre");
  DiskGraph successor = *graph_.clone();
  // Must come before prepare_mutation: graph_ holds the lease on the directory, and a successor
  // with another lineage would be refused.
  successor.adopt_shared_writer_lineage(graph_);
  successor.property_index_state().property_indexes.clear();  // nothing open in this graph
  // Gives the successor a workspace of its own. The genre bundle still lies in the workspace of
  // graph_, so the refresh has to look there and write the new files into the successor's.
  ASSERT_TRUE(successor.prepare_mutation());
  ASSERT_TRUE(successor.set_node_property(0, key("genre"), Value::string("metal")));
  ASSERT_TRUE(successor.refresh_persistent_indexes(successor.live_dir()));
  EXPECT_TRUE(fs::exists(typed_paths(successor.live_dir(), "Track", "genre").meta));
}

TEST_F(DiskPropertyIndexes, ADirectoryWhoseScanFailsAddsNoNamesWhileOthersStill) {
  build("Track", "genre");
  graph_.property_index_state().property_indexes.clear();  // found only by the scans
  fs::create_directories(graph_.data_dir());
  // The link leads nowhere, so scanning the data directory fails on it. That must cost just the
  // names from this directory: Track/genre is found in the workspace and rebuilt with "metal".
  fs::create_symlink(dir_ / "nowhere", typed_paths(graph_.data_dir(), "Album", "genre").meta);
  ASSERT_TRUE(graph_.set_node_property(0, key("genre"), Value::string("metal")));
  ASSERT_TRUE(graph_.refresh_persistent_indexes());
  EXPECT_TRUE(typed_fresh("Track", "genre")) << "the workspace still contributed its bundle";
  EXPECT_EQ(graph_.serving_property_index("Track", "genre")->lookup_eq_str("metal"), (Nodes{0}));
}

TEST_F(DiskPropertyIndexes, CreateIndexOnADiskGraphIsPersistent) {
  dir_graph::DirGraph graph;
  // The recorder wraps the disk backend, so the functions below must see through it to reach the
  // persistent indexes. graph_ is moved from here and no longer used.
  graph.backend = backend::GraphBackend::recording(backend::GraphBackend::disk(std::move(graph_)), false, false);
  const auto created = dir_graph::create_property_index_routed(graph, "Track", "genre");
  ASSERT_TRUE(created.has_value()) << created.error();
  // Three Track nodes were indexed, and true marks the index as persistent. That is why has_index
  // does not report it but has_any_index does.
  EXPECT_EQ(*created, std::pair(std::uint64_t{3}, true));
  EXPECT_FALSE(dir_graph::has_index(graph, "Track", "genre"));
  EXPECT_TRUE(dir_graph::has_any_index(graph, "Track", "genre"));
  EXPECT_EQ(dir_graph::drop_index(graph, "Track", "genre"), true);
  EXPECT_FALSE(dir_graph::has_any_index(graph, "Track", "genre"));
  EXPECT_EQ(dir_graph::drop_index(graph, "Track", "genre"), false);
}

}  // namespace
}  // namespace ombrel::graph::storage::disk
