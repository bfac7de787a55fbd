/*
 * Exercises the per-type column files that lie under a snapshot's columns folder, from writing
 * through loading to refusal. Most tests fill a graph with add_store, write it, load into a fresh
 * graph and compare the two through rows_of. Where a unified column file is written first, the
 * sidecar writer must leave out the types its metadata lists, and a load has to draw on both
 * sources. The remaining tests lay out folders and files by hand to pin what the loader passes
 * over, refuses or keeps.
 */
#include "ombrel/graph/io/disk/column_sidecars.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "disk_column_fixture.hpp"
#include "ombrel/graph/dir_graph/type_metadata.hpp"
#include "ombrel/graph/io/disk/unified_columns.hpp"
#include "ombrel/graph/io/portable_container.hpp"

namespace ombrel::graph::io::disk {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Lists everything below root as relative paths. Directory iteration has no fixed order, so the
// list is sorted to make exact comparison possible.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) out.push_back(entry.path().lexically_relative(root).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ColumnSidecars, AwkwardTypeNamesStayInsideColumnsAndRoundTrip) {
  const TempDir dir;
  DirGraph graph;
  // Used directly as folder names, these would nest, climb to the parent, or land in the columns
  // folder itself. Each must therefore be turned into one plain folder name and back.
  const std::vector<std::string> names = {"a/b", "..", "", ".", "%x", "Plain"};
  for (const auto& name : names) add_store(graph, name, track_store(graph.interner, 2));
  ASSERT_TRUE(write_column_sidecars(dir / "snap", graph));
  // The walk begins one level above the snapshot, so a file written beside it would be listed and
  // fail the check too.
  for (const auto& entry : tree(dir.path())) EXPECT_TRUE(entry == "snap" || entry.starts_with("snap/columns")) << entry;
  EXPECT_TRUE(fs::exists(dir / "snap" / "columns" / "Plain" / "columns.zst")) << "plain names keep the format";

  DirGraph loaded;
  ASSERT_TRUE(load_column_sidecars(dir / "snap", loaded));
  for (const auto& name : names) {
    EXPECT_EQ(rows_of(loaded, name), rows_of(graph, name)) << "'" << name << "'";
    EXPECT_NE(loaded.type_schemas->find(name), loaded.type_schemas->end()) << "'" << name << "'";
  }
  // A name that already contains a percent sequence must come back as itself and not be decoded
  // into another character, so the two functions have to be exact inverses here.
  EXPECT_EQ(type_name_of_dir(type_dir_name("%2F")), "%2F");
}

TEST(ColumnSidecars, WriterSkipsTheTypesTheColumnMetadataLists) {
  const TempDir dir;
  DirGraph graph;
  add_store(graph, "Track", track_store(graph.interner, 2));
  add_store(graph, "Mixed", mixed_store(graph.interner, 2));
  ASSERT_TRUE(write_unified_column_file(dir.path(), graph));
  ASSERT_TRUE(write_column_sidecars(dir.path(), graph));
  // Both types have stores, but Track is already in the unified file, so a sidecar appears for
  // Mixed alone.
  EXPECT_EQ(tree(dir / "columns"), (std::vector<std::string>{"Mixed", "Mixed/columns.zst"}));

  DirGraph loaded;
  ASSERT_TRUE(loaded.interner.get_or_intern("m"));
  // One call has to gather both halves: Track from the unified file and Mixed from its sidecar.
  ASSERT_TRUE(load_disk_column_stores(dir.path(), loaded));
  EXPECT_EQ(rows_of(loaded, "Track"), rows_of(graph, "Track"));
  EXPECT_EQ(rows_of(loaded, "Mixed"), rows_of(graph, "Mixed"));
}

TEST(ColumnSidecars, EveryTypeCoveredCreatesNoColumnsDirectory) {
  const TempDir dir;
  DirGraph graph;
  add_store(graph, "Track", track_store(graph.interner, 1));
  ASSERT_TRUE(write_unified_column_file(dir.path(), graph));
  ASSERT_TRUE(write_column_sidecars(dir.path(), graph));
  // The folder is made only when there is a sidecar to put in it, so its absence is a normal state
  // that a loader has to accept.
  EXPECT_FALSE(fs::exists(dir / "columns"));
}

TEST(ColumnSidecars, CoveredSetFollowsTheWritersPreference) {
  const TempDir dir;
  fs::create_directories(dir / "seg_000");
  std::ofstream(dir / "seg_000" / "columns_meta.json") << R"([["Track", 0, false, [0,0], [0,0], [0,0], [0,0], [0,0], [0,0], [0,0], [], [], [], [0,0], [0,0], false]])";
  // Both forms of the metadata are present and this one cannot be decompressed. Getting Track back
  // therefore shows that the JSON form is preferred and the other left unread.
  std::ofstream(dir / "columns_meta.bin.zst") << "not read";
  EXPECT_EQ(types_in_columns_bin(dir.path()).value(), std::set<std::string>{"Track"});

  fs::remove(dir / "seg_000" / "columns_meta.json");
  // With the JSON gone the compressed form is consulted, and its damage is an error. An empty set
  // instead would tell the writer that no type is covered.
  const auto broken = types_in_columns_bin(dir.path());
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("decompress columns_meta: ")) << broken.error();
  DirGraph graph;
  add_store(graph, "Track", track_store(graph.interner, 1));
  // The writer passes the same error on and stops before it creates the columns folder.
  EXPECT_EQ(write_column_sidecars(dir.path(), graph).error(), broken.error());
  EXPECT_FALSE(fs::exists(dir / "columns"));

  // A JSON file that does not parse is reported as such; the compressed file beside it is not used
  // as a fallback.
  std::ofstream(dir / "seg_000" / "columns_meta.json") << "{";
  EXPECT_TRUE(types_in_columns_bin(dir.path()).error().starts_with("parse columns_meta.json: "));
}

TEST(ColumnSidecars, LoaderSkipsWhatIsNotASidecarOfANewType) {
  const TempDir dir;
  DirGraph graph;
  add_store(graph, "Track", track_store(graph.interner, 2));
  add_store(graph, "Loaded", track_store(graph.interner, 1));
  ASSERT_TRUE(write_column_sidecars(dir.path(), graph));
  const fs::path cols = dir / "columns";
  // Three entries that are no sidecar of a type: a plain file, a folder without a column file, and
  // a link to a real type folder. The loader must pass over them without failing.
  std::ofstream(cols / "file") << "x";
  fs::create_directory(cols / "Empty");
  fs::create_directory_symlink(cols / "Track", cols / "Link");

  DirGraph loaded;
  // Five rows are installed here against one row on disk, and the check compares pointers, so
  // replacing or merging the store would show.
  const auto existing = track_store(loaded.interner, 5);
  loaded.backend.install_column_store(key("Loaded"), existing);
  ASSERT_TRUE(load_column_sidecars(dir.path(), loaded));
  EXPECT_EQ(loaded.backend.column_store(key("Loaded")), existing.get()) << "a store already installed wins";
  EXPECT_EQ(loaded.backend.column_store(key("Link")), nullptr);
  EXPECT_EQ(loaded.backend.column_store(key("Empty")), nullptr);
  EXPECT_EQ(rows_of(loaded, "Track"), rows_of(graph, "Track"));

  // A directory with no columns folder loads successfully and adds nothing.
  const TempDir none;
  EXPECT_TRUE(load_column_sidecars(none.path(), loaded));
}

TEST(ColumnSidecars, OldOrShortSidecarsAreRefused) {
  const std::string refusal = pre_014_refusal("OMBCOLv1/raw column sidecar");
  // The contents are 11 and 12 bytes long and carry different leading tags, yet both must earn the
  // same text. The explicit length keeps the zero bytes, at which a plain C string would end.
  for (const std::string& content : {std::string("OMBCOLv2abc"), std::string("OMBCOLv1\x01\0\0\0", 12)}) {
    const TempDir dir;
    fs::create_directories(dir / "columns" / "T");
    ASSERT_TRUE(write_compressed(dir / "columns" / "T", "columns.zst", "t",
                                 {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}));
    DirGraph graph;
    const auto loaded = load_column_sidecars(dir.path(), graph);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), refusal);
  }
}

TEST(ColumnSidecars, AGraphSchemaWithAsManyKeysStays) {
  const TempDir dir;
  DirGraph graph;
  add_store(graph, "Track", track_store(graph.interner, 2));
  ASSERT_TRUE(write_column_sidecars(dir.path(), graph));
  const auto stored_keys = graph.backend.column_store(key("Track"))->schema()->size();

  DirGraph same;
  for (const char* name : {"n", "tag"}) ASSERT_TRUE(same.interner.get_or_intern(name));
  // This schema has the same keys as the stored one but is a separate object. Comparing pointers
  // after the load shows that the graph's own schema was kept rather than replaced by an equal
  // one.
  auto kept = std::make_shared<const dir_graph::TypeSchema>(
      *dir_graph::TypeSchema::from_keys(std::vector<InternedKey>(graph.backend.column_store(key("Track"))->schema()->keys().begin(),
                                                                 graph.backend.column_store(key("Track"))->schema()->keys().end())));
  dir_graph::type_schemas_mut(same).insert_or_assign("Track", kept);
  const auto loaded = load_column_sidecars(dir.path(), same);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(same.type_schemas->at("Track"), kept);

  DirGraph fewer;
  for (const char* name : {"n", "tag"}) ASSERT_TRUE(fewer.interner.get_or_intern(name));
  // A schema without keys has fewer than the stored columns need, so here the load must replace
  // it; keeping it would leave the columns without schema entries.
  auto small = std::make_shared<const dir_graph::TypeSchema>();
  dir_graph::type_schemas_mut(fewer).insert_or_assign("Track", small);
  ASSERT_TRUE(load_column_sidecars(dir.path(), fewer));
  EXPECT_NE(fewer.type_schemas->at("Track"), small);
  EXPECT_EQ(fewer.type_schemas->at("Track")->size(), stored_keys);
}

}  // namespace
}  // namespace ombrel::graph::io::disk
