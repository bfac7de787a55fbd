// A small track library kept as a disk graph directory through the public roads: created with
// DirGraph::new_disk, filled with add_nodes, saved, reopened with the loader, updated and saved
// again; compared with the same library in memory.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "../../storage/temp_dir.hpp"
#include "ombrel/graph/dir_graph/index_predicates.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/io/load_file.hpp"
#include "ombrel/graph/io/portable_writer.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"
#include "ombrel/graph/storage/disk/generation.hpp"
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

// With three tracks to each bpm, 30 tracks give the ten values 100 to 109.
constexpr std::uint32_t kTracks = 30;

// The number is padded to four digits: 3 gives "h0003". This is the id by which a later table
// finds an existing track.
std::string hash_of(std::uint32_t i) { return fmt::format("h{:04}", i); }
// Padded to two digits, so 4 gives "/music/04.mp3".
std::string path_of(std::uint32_t i) { return fmt::format("/music/{:02}.mp3", i); }

// Tracks keyed by content_hash, titled "Song {i}", with a path and a bpm (three per value).
DataFrame tracks(std::uint32_t first, std::uint32_t count, const std::string& path_prefix = "") {
  std::vector<std::optional<std::string>> hashes, titles, paths;
  std::vector<std::optional<std::int64_t>> bpm;
  for (std::uint32_t i = first; i < first + count; ++i) {
    hashes.push_back(hash_of(i));
    titles.push_back(fmt::format("Song {}", i));
    // Only the path takes the prefix. A table built again for the same range thus matches the same
    // tracks by hash and changes nothing but their path: "/moved" turns track 2 into
    // "/moved/music/02.mp3".
    paths.push_back(path_prefix + path_of(i));
    // Integer division groups the tracks: 3, 4 and 5 all get 101.
    bpm.push_back(100 + i / 3);
  }
  DataFrame table;
  EXPECT_TRUE(table.add_column("content_hash", ColumnType::String, hashes));
  EXPECT_TRUE(table.add_column("title", ColumnType::String, titles));
  EXPECT_TRUE(table.add_column("path", ColumnType::String, paths));
  EXPECT_TRUE(table.add_column("bpm", ColumnType::Int64, bpm));
  return table;
}

// Adds the table as Track nodes. A null conflict passes no mode at all and so leaves the choice to
// add_nodes. A failed ASSERT here returns from this helper only; the calling test records the
// failure and runs on.
void load_tracks(DirGraph& graph, DataFrame table, const char* conflict = nullptr) {
  const auto report = mutation::add_nodes(graph, std::move(table), "Track", "content_hash", "title",
                                          conflict == nullptr ? std::nullopt : std::optional<std::string>(conflict));
  ASSERT_TRUE(report.has_value()) << report.error();
}

// Two indexes may list the same nodes in a different order, so both sides are sorted before they
// are compared.
Nodes sorted(Nodes nodes) {
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

// Keeps one library twice, on disk and in memory, filled with the same rows in the same order so
// that node numbers agree. SetUp ends with a save, so every test begins with one published
// generation and a graph that has no unsaved change.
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
    // The old graph is let go only by this assignment, so the directory is loaded while the
    // previous graph on it is still alive.
    disk_ = std::move(*loaded);
  }
  // The nodes the disk graph's persistent index of Track.`property` gives for `text`.
  Nodes persistent(std::string_view property, std::string_view text) const {
    const auto index = disk_->backend.disk()->serving_property_index("Track", property);
    // The helper returns a value, which rules out ASSERT. A missing index is therefore recorded as
    // a failure and an empty list returned, so that the caller goes on without using a null
    // pointer.
    EXPECT_NE(index, nullptr) << property;
    return index == nullptr ? Nodes{} : sorted(index->lookup_eq_str(text));
  }
  Nodes in_memory(std::string_view property, std::string_view text) const {
    // No index and no match both come out as an empty list, so the tests assert the creation of
    // the memory index before they rely on this.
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
    // The persistent index takes in text only. The bpm column holds integers, so its count is 0
    // and a probe such as "100" must find nothing in either index.
    EXPECT_EQ(created->first, std::string_view(property) == "bpm" ? 0u : kTracks) << "text values only";
    // Steps of seven sample tracks 0, 7, 14, 21 and 28. Each property is asked for values of all
    // four columns, so a probe that belongs to another column must agree as well.
    for (std::uint32_t i = 0; i < kTracks; i += 7) {
      for (const std::string& probe : {path_of(i), hash_of(i), fmt::format("Song {}", i), fmt::format("{}", 100 + i / 3)}) {
        SCOPED_TRACE(probe);
        EXPECT_EQ(persistent(property, probe), in_memory(property, probe));
      }
    }
  }
  // Agreement alone would also hold if both indexes were empty, so two known answers are checked
  // by value.
  EXPECT_EQ(persistent("path", path_of(4)), Nodes{4});
  EXPECT_EQ(persistent("content_hash", hash_of(5)), Nodes{5});
}

TEST_F(DiskLibrary, AnIndexOnTheIdFieldOfAFreshDiskGraphHoldsTheIds) {
  // There is no reopen here: the index is built from the graph that was filled in this process,
  // where the id field must yield the ids.
  ASSERT_TRUE(dir_graph::create_property_index_routed(*disk_, "Track", "content_hash"));
  EXPECT_EQ(persistent("content_hash", hash_of(3)), Nodes{3});
  EXPECT_EQ(persistent("content_hash", "Song 3"), Nodes{}) << "no title stands in";
}

TEST_F(DiskLibrary, AnIndexMadeStaleByAnUpdateIsRefreshedBySave) {
  reopen();
  ASSERT_TRUE(dir_graph::create_property_index_routed(*disk_, "Track", "path"));
  // The index has to be saved and reopened first, so that the update below meets one that already
  // lies on disk with the old path.
  save();
  reopen();
  ASSERT_EQ(persistent("path", path_of(2)), Nodes{2});
  // One row with the hash of track 2, so an existing node is updated and none is added. The index
  // on path now disagrees with the data until the next save.
  load_tracks(*disk_, tracks(2, 1, "/moved"), "update");
  save();
  reopen();
  EXPECT_EQ(persistent("path", "/moved" + path_of(2)), Nodes{2});
  EXPECT_EQ(persistent("path", path_of(2)), Nodes{}) << "the old path is gone";
  // A neighbour that was not updated shows that the refresh kept the other entries.
  EXPECT_EQ(persistent("path", path_of(3)), Nodes{3});
}

TEST_F(DiskLibrary, AnUpdateIsReadAtOnceThroughEveryReadEntry) {
  reopen();
  load_tracks(*disk_, tracks(5, 1, "/moved"), "update");
  auto bpm = DataFrame{};
  ASSERT_TRUE(bpm.add_column("content_hash", ColumnType::String, std::vector<std::optional<std::string>>{hash_of(5)}));
  ASSERT_TRUE(bpm.add_column("bpm", ColumnType::Int64, std::vector<std::optional<std::int64_t>>{180}));
  // This table has no title column and names none, so the update must leave the title alone; "Song
  // 5" is checked below. The value 180 lies outside the generated range of 100 to 109 and cannot
  // be mistaken for an old one.
  ASSERT_TRUE(mutation::add_nodes(*disk_, std::move(bpm), "Track", "content_hash", std::nullopt, "update"));
  const Value path = Value::string("/moved" + path_of(5));
  for (const char* when : {"before a save", "after a save", "after a reopen"}) {
    SCOPED_TRACE(when);
    // The three passes build on one another: the first reads unsaved changes, the second the same
    // graph after its save, the third a newly loaded graph.
    if (std::string_view(when) == "after a save") save();
    if (std::string_view(when) == "after a reopen") reopen();
    const DirGraph& graph = *disk_;
    // The scope lasts for the whole pass. The view below is declared after it and is therefore
    // destroyed before it.
    const auto scope = graph.backend.begin_query();
    EXPECT_EQ(dir_graph::read_field(graph, dir_graph::field_reader(graph, "Track", "path"), 5), path);
    EXPECT_EQ(dir_graph::read_field(graph, dir_graph::field_reader(graph, "Track", "bpm"), 5), Value::int64(180));
    EXPECT_EQ(graph.backend.get_node_property(5, storage::InternedKey::from_name("path")), path);
    EXPECT_EQ(graph.backend.get_node_property(5, storage::InternedKey::from_name("bpm")), Value::int64(180));
    const auto view = graph.backend.node_view(5);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->get_value(storage::InternedKey::from_name("path")), path);
    EXPECT_EQ(*view->title(), Value::string("Song 5"));
    // The node next to the updated one still has its own path, so the change did not spill over.
    EXPECT_EQ(graph.backend.get_node_property(4, storage::InternedKey::from_name("path")), Value::string(path_of(4)));
  }
}

// The generation folders of the library, oldest first, by number.
std::vector<std::uint64_t> generations(const fs::path& root) {
  std::vector<std::uint64_t> numbers;
  for (const auto& entry : fs::directory_iterator(root / storage::disk::kGenerationsDir)) {
    // Entries whose names do not parse as a generation are left out. The numbers are sorted
    // because directory iteration has no fixed order.
    if (auto number = storage::disk::parse_generation_name(entry.path().filename().string())) numbers.push_back(*number);
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

using Generations = std::vector<std::uint64_t>;

TEST_F(DiskLibrary, ThreeSavesKeepTwoGenerationsAndAnUnchangedSavePublishesNothing) {
  // SetUp published generation 1 and these two saves publish 2 and 3. Each adds a track first,
  // since a save without a change publishes nothing.
  for (std::uint32_t i = 0; i < 2; ++i) {
    load_tracks(*disk_, tracks(kTracks + i, 1));
    save();
  }
  EXPECT_EQ(generations(root()), (Generations{2, 3})) << "the first one is gone";
  save();
  save();
  EXPECT_EQ(generations(root()), (Generations{2, 3})) << "nothing changed: nothing published";
  EXPECT_EQ(storage::disk::resolve_snapshot(root())->generation, 3u);
  reopen();
  EXPECT_EQ(disk_->backend.node_count(), kTracks + 2);
  load_tracks(*disk_, tracks(kTracks + 2, 1));
  // The option raises the number of generations kept to three for this save, so 2 and 3 stay
  // beside the new 4.
  const auto kept_three = save_graph_with(disk_, root(), SaveOptions{3});
  ASSERT_TRUE(kept_three.has_value()) << kept_three.error().message;
  EXPECT_EQ(generations(root()), (Generations{2, 3, 4}));
  // Pruning down to one removes 2 and 3, returns how many it removed, and leaves the newest.
  EXPECT_EQ(storage::disk::prune_generations(root(), 1), 2u);
  EXPECT_EQ(generations(root()), (Generations{4}));
}

TEST_F(DiskLibrary, AGenerationAChildHoldsOutlivesPruningUntilTheChildLetsGo) {
  // Two pipes order the processes: the child reports over the first that its load is done, and
  // waits on the second until it may exit.
  int loaded[2], release[2];
  ASSERT_EQ(::pipe(loaded), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The loaded graph stays in scope while the child blocks in read, and that is what holds
    // generation 1 during the parent's saves. The child leaves through _exit, which runs none of
    // the destructors or exit handlers it inherited from the parent.
    const auto graph = load_file_with(root(), {});
    const char ready = graph.has_value() ? 'y' : 'n';
    char go = 0;
    const bool told = ::write(loaded[1], &ready, 1) == 1 && ::read(release[0], &go, 1) == 1;
    ::_exit(told ? 0 : 1);
  }
  char ready = 0;
  // Waiting for this byte is essential: without it the parent could prune generation 1 before the
  // child had opened it.
  ASSERT_EQ(::read(loaded[0], &ready, 1), 1);
  ASSERT_EQ(ready, 'y') << "the child opened generation 1";
  for (std::uint32_t i = 0; i < 3; ++i) {
    load_tracks(*disk_, tracks(kTracks + i, 1));
    save();
  }
  // The saves published 2, 3 and 4. The two newest are kept anyway, 1 stays because it is held,
  // and 2 goes.
  EXPECT_EQ(generations(root()), (Generations{1, 3, 4})) << "held by the child: kept; 2 was not";
  ASSERT_EQ(::write(release[1], "x", 1), 1);
  int status = 0;
  // The child is reaped before the next save, so its hold on generation 1 is certainly gone when
  // that save prunes.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  load_tracks(*disk_, tracks(kTracks + 3, 1));
  save();
  // The new save publishes 5 and keeps 4 beside it. Generation 1, no longer held, goes together
  // with 3.
  EXPECT_EQ(generations(root()), (Generations{4, 5}));
  for (const int fd : {loaded[0], loaded[1], release[0], release[1]}) ::close(fd);
}

TEST_F(DiskLibrary, PruningRemovesNoLinkAndNothingALinkPointsAt) {
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside / "seg_000");
  std::ofstream(outside / "metadata.json") << "{}";
  // The link has a valid generation name with a number above all real ones. Counted as a
  // generation, it would take one of the two kept places and leave only 4 and 99. Its target holds
  // files like those of a snapshot, which a removal through the link would destroy.
  fs::create_directory_symlink(outside, root() / storage::disk::kGenerationsDir / storage::disk::generation_name(99));
  for (std::uint32_t i = 0; i < 3; ++i) {
    load_tracks(*disk_, tracks(kTracks + i, 1));
    save();
  }
  EXPECT_EQ(generations(root()), (Generations{3, 4, 99})) << "a link is not a generation to keep or to remove";
  EXPECT_TRUE(fs::exists(outside / "metadata.json"));
}

// Rewrites disk_graph_meta.json of the current generation without its legacy-reference mark.
void drop_reference_mark(const fs::path& root) {
  const fs::path meta = storage::disk::resolve_snapshot(root)->load_dir / storage::disk::kMetaFile;
  std::ifstream in(meta);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string mark = "\"legacy_references\": false";
  // If the mark is missing the helper stops here, since replacing at npos would throw. Afterwards
  // the caller still runs on with the failure recorded.
  ASSERT_NE(text.find(mark), std::string::npos) << "every save marks its directory";
  // The mark is exchanged for another key and value rather than cut out, so the commas around it
  // still fit and the file remains valid JSON.
  text.replace(text.find(mark), mark.size(), "\"unmarked\": 0");
  std::ofstream(meta, std::ios::trunc) << text;
}

TEST_F(DiskLibrary, OnlyADirectoryWithoutTheMarkIsScannedForLegacyReferences) {
  // A node reference stored behind the resolver's back stands for one an older build wrote.
  ASSERT_TRUE(disk_->backend.set_node_property(3, storage::InternedKey::from_name("path"), Value::node_ref(7)));
  save();
  reopen();
  // The lambda captures by reference and goes through disk_ on each call, so it reads whichever
  // graph the latest reopen put there.
  const auto path = [&] { return disk_->backend.get_node_property(3, storage::InternedKey::from_name("path")); };
  EXPECT_EQ(path(), Value::node_ref(7)) << "a marked directory is opened without the scan";
  drop_reference_mark(root());
  reopen();
  // Once rewritten, the reference to node 7 reads as that node's title.
  EXPECT_EQ(path(), Value::string("Song 7")) << "without the mark the open rewrites the reference";
}

TEST_F(DiskLibrary, TheIdAndTitleFieldsAreReadByTheirNamesOnEveryStorage) {
  for (const DirGraph* graph : std::vector<const DirGraph*>{disk_.get(), &memory_}) {
    // The id answers to the name of its column and to "id" alike. The memory graph is held to the
    // same answers as the disk graph.
    EXPECT_EQ(dir_graph::get_node_property(*graph, 6, "content_hash"), Value::string(hash_of(6)));
    EXPECT_EQ(dir_graph::get_node_property(*graph, 6, "id"), Value::string(hash_of(6)));
    EXPECT_EQ(dir_graph::get_node_property(*graph, 6, "title"), Value::string("Song 6"));
    EXPECT_EQ(dir_graph::get_node_property(*graph, 6, "path"), Value::string(path_of(6)));
    EXPECT_EQ(dir_graph::get_node_property(*graph, 6, "missing"), std::nullopt);
    // Node 35 lies beyond the last one, 29. It reads as no value, just like a property that does
    // not exist.
    EXPECT_EQ(dir_graph::get_node_property(*graph, kTracks + 5, "id"), std::nullopt) << "no such node";
  }
}

TEST(DiskLibraryRefusals, AMemoryGraphIsNotSavedOverADirectory) {
  storage::testing::TempDir dir;
  fs::create_directories(dir / "folder");
  auto graph = std::make_shared<DirGraph>();
  const auto refused = save_graph_with(graph, dir / "folder");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            fmt::format("cannot save this memory graph to '{}': it is a directory, and a memory graph is saved as one "
                        "portable file. Save it to a file path, or create a disk graph in a new directory with "
                        "`DirGraph::new_disk` and load the data into it.",
                        (dir / "folder").string()));
  // The refusal comes before anything is written. The folder must still be empty for the next step
  // as well, which creates a disk graph in it.
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
  const auto taken = DirGraph::new_disk(dir / "folder");
  ASSERT_TRUE(taken.has_value()) << "an empty folder takes a new disk graph";
}

}  // namespace
}  // namespace ombrel::graph::io::disk
