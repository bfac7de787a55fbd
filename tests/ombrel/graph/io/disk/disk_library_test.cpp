// A small track library kept as a disk graph directory through the public roads: created with
// DirGraph::new_disk, filled with add_nodes, saved, reopened with the loader, updated and saved
// again; compared with the same library in memory.
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "../../storage/temp_dir.hpp"
#include "ombrel/graph/dir_graph/index_predicates.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/io/load_file.hpp"
#include "ombrel/graph/io/portable_writer.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"
#include "ombrel/graph/storage/disk/property_index.hpp"
#include "ombrel/graph/storage/disk/property_index_state.hpp"

namespace ombrel::graph::io::disk {
namespace {

namespace fs = std::filesystem;
using datatypes::ColumnType;
using datatypes::DataFrame;
using datatypes::Value;
using dir_graph::DirGraph;
using Graph = std::shared_ptr<DirGraph>;
using Nodes = std::vector<std::uint32_t>;

constexpr std::uint32_t kTracks = 30;

std::string hash_of(std::uint32_t i) { return fmt::format("h{:04}", i); }
std::string path_of(std::uint32_t i) { return fmt::format("/music/{:02}.mp3", i); }

// Tracks keyed by content_hash, titled "Song {i}", with a path and a bpm (three per value).
DataFrame tracks(std::uint32_t first, std::uint32_t count, const std::string& path_prefix = "") {
  std::vector<std::optional<std::string>> hashes, titles, paths;
  std::vector<std::optional<std::int64_t>> bpm;
  for (std::uint32_t i = first; i < first + count; ++i) {
    hashes.push_back(hash_of(i));
    titles.push_back(fmt::format("Song {}", i));
    paths.push_back(path_prefix + path_of(i));
    bpm.push_back(100 + i / 3);
  }
  DataFrame table;
  EXPECT_TRUE(table.add_column("content_hash", ColumnType::String, hashes));
  EXPECT_TRUE(table.add_column("title", ColumnType::String, titles));
  EXPECT_TRUE(table.add_column("path", ColumnType::String, paths));
  EXPECT_TRUE(table.add_column("bpm", ColumnType::Int64, bpm));
  return table;
}

void load_tracks(DirGraph& graph, DataFrame table, const char* conflict = nullptr) {
  const auto report = mutation::add_nodes(graph, std::move(table), "Track", "content_hash", "title",
                                          conflict == nullptr ? std::nullopt : std::optional<std::string>(conflict));
  ASSERT_TRUE(report.has_value()) << report.error();
}

Nodes sorted(Nodes nodes) {
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

class DiskLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = DirGraph::new_disk(root());
    ASSERT_TRUE(made.has_value()) << made.error();
    disk_ = std::make_shared<DirGraph>(std::move(*made));
    load_tracks(*disk_, tracks(0, kTracks));
    load_tracks(memory_, tracks(0, kTracks));
    save();
  }
  fs::path root() const { return dir_ / "library"; }
  void save() {
    const auto saved = save_graph_with(disk_, root());
    ASSERT_TRUE(saved.has_value()) << saved.error().message;
  }
  void reopen() {
    auto loaded = load_file_with(root(), {});
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    disk_ = std::move(*loaded);
  }
  // The nodes the disk graph's persistent index of Track.`property` gives for `text`.
  Nodes persistent(std::string_view property, std::string_view text) const {
    const auto index = disk_->backend.disk()->serving_property_index("Track", property);
    EXPECT_NE(index, nullptr) << property;
    return index == nullptr ? Nodes{} : sorted(index->lookup_eq_str(text));
  }
  Nodes in_memory(std::string_view property, std::string_view text) const {
    return sorted(dir_graph::lookup_by_index(memory_, "Track", property, Value::string(text)).value_or(Nodes{}));
  }

  storage::testing::TempDir dir_;
  Graph disk_;
  DirGraph memory_;
};

TEST_F(DiskLibrary, IndexesOnAReopenedDirectoryHoldTheirPropertyLikeTheMemoryIndex) {
  reopen();
  for (const char* property : {"path", "content_hash", "bpm"}) {
    SCOPED_TRACE(property);
    const auto created = dir_graph::create_property_index_routed(*disk_, "Track", property);
    ASSERT_TRUE(created.has_value()) << created.error();
    EXPECT_TRUE(created->second) << "persistent";
    ASSERT_TRUE(dir_graph::create_index(memory_, "Track", property));
    EXPECT_EQ(created->first, std::string_view(property) == "bpm" ? 0u : kTracks) << "text values only";
    for (std::uint32_t i = 0; i < kTracks; i += 7) {
      for (const std::string& probe : {path_of(i), hash_of(i), fmt::format("Song {}", i), fmt::format("{}", 100 + i / 3)}) {
        SCOPED_TRACE(probe);
        EXPECT_EQ(persistent(property, probe), in_memory(property, probe));
      }
    }
  }
  EXPECT_EQ(persistent("path", path_of(4)), Nodes{4});
  EXPECT_EQ(persistent("content_hash", hash_of(5)), Nodes{5});
}

TEST_F(DiskLibrary, AnIndexOnTheIdFieldOfAFreshDiskGraphHoldsTheIds) {
  ASSERT_TRUE(dir_graph::create_property_index_routed(*disk_, "Track", "content_hash"));
  EXPECT_EQ(persistent("content_hash", hash_of(3)), Nodes{3});
  EXPECT_EQ(persistent("content_hash", "Song 3"), Nodes{}) << "no title stands in";
}

TEST_F(DiskLibrary, AnIndexMadeStaleByAnUpdateIsRefreshedBySave) {
  reopen();
  ASSERT_TRUE(dir_graph::create_property_index_routed(*disk_, "Track", "path"));
  save();
  reopen();
  ASSERT_EQ(persistent("path", path_of(2)), Nodes{2});
  load_tracks(*disk_, tracks(2, 1, "/moved"), "update");
  save();
  reopen();
  EXPECT_EQ(persistent("path", "/moved" + path_of(2)), Nodes{2});
  EXPECT_EQ(persistent("path", path_of(2)), Nodes{}) << "the old path is gone";
  EXPECT_EQ(persistent("path", path_of(3)), Nodes{3});
}

TEST_F(DiskLibrary, AnUpdateIsReadAtOnceThroughEveryReadEntry) {
  reopen();
  load_tracks(*disk_, tracks(5, 1, "/moved"), "update");
  auto bpm = DataFrame{};
  ASSERT_TRUE(bpm.add_column("content_hash", ColumnType::String, std::vector<std::optional<std::string>>{hash_of(5)}));
  ASSERT_TRUE(bpm.add_column("bpm", ColumnType::Int64, std::vector<std::optional<std::int64_t>>{180}));
  ASSERT_TRUE(mutation::add_nodes(*disk_, std::move(bpm), "Track", "content_hash", std::nullopt, "update"));
  const Value path = Value::string("/moved" + path_of(5));
  for (const char* when : {"before a save", "after a save", "after a reopen"}) {
    SCOPED_TRACE(when);
    if (std::string_view(when) == "after a save") save();
    if (std::string_view(when) == "after a reopen") reopen();
    const DirGraph& graph = *disk_;
    const auto scope = graph.backend.begin_query();
    EXPECT_EQ(dir_graph::read_field(graph, dir_graph::field_reader(graph, "Track", "path"), 5), path);
    EXPECT_EQ(dir_graph::read_field(graph, dir_graph::field_reader(graph, "Track", "bpm"), 5), Value::int64(180));
    EXPECT_EQ(graph.backend.get_node_property(5, storage::InternedKey::from_name("path")), path);
    EXPECT_EQ(graph.backend.get_node_property(5, storage::InternedKey::from_name("bpm")), Value::int64(180));
    const auto view = graph.backend.node_view(5);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->get_value(storage::InternedKey::from_name("path")), path);
    EXPECT_EQ(*view->title(), Value::string("Song 5"));
    EXPECT_EQ(graph.backend.get_node_property(4, storage::InternedKey::from_name("path")), Value::string(path_of(4)));
  }
}

}  // namespace
}  // namespace ombrel::graph::io::disk
