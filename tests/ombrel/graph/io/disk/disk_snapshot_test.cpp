/*
 * Saves a disk graph as a directory of numbered generations, loads it back and checks what happens
 * when a step or a file goes wrong. The fixture builds one small graph with nodes, edges, labels,
 * embeddings and time series; the tests save it, resolve the published snapshot through CURRENT
 * and compare graphs by their reader lines. Faults come in two ways: a file system hook makes a
 * chosen writer step fail, or a file of a finished snapshot is altered before a load. In the first
 * case the published generation must stay as it was, and in the second the refusal must name the
 * right file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../../storage/backend/backend_fixture.hpp"
#include "../../storage/disk/disk_fixture.hpp"
#include "../../storage/file_bytes.hpp"
#include "common/support/child_process.hpp"
#include "ombrel/graph/dir_graph/id_index.hpp"
#include "ombrel/graph/dir_graph/node_write.hpp"
#include "ombrel/graph/dir_graph/type_metadata.hpp"
#include "ombrel/graph/io/disk/sidecar_file.hpp"
#include "ombrel/graph/io/disk/snapshot_writer.hpp"
#include "ombrel/graph/io/load_file.hpp"
#include "ombrel/graph/io/portable_writer.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"
#include "ombrel/graph/storage/disk/disk_graph_meta.hpp"
#include "ombrel/graph/storage/disk/fs_shim.hpp"
#include "ombrel/graph/storage/disk/generation.hpp"
#include "ombrel/graph/storage/disk/segment_csr.hpp"
#include "ombrel/graph/storage/disk/snapshot_checksums.hpp"
#include "ombrel/graph/storage/disk/writer_lease.hpp"

namespace ombrel::graph::io::disk {
namespace {

namespace fs = std::filesystem;
using datatypes::Value;
using dir_graph::DirGraph;
using storage::backend::GraphBackend;
using storage::backend::testing::edge_of;
using storage::backend::testing::key;

// The graph's nodes, edges and counts; the store lines are left out, since a save compacts the
// stores and a load puts the columns into a mapped base.
std::vector<std::string> reader_lines(const GraphBackend& backend) {
  auto lines = storage::backend::testing::snapshot(backend);
  std::erase_if(lines, [](const std::string& line) { return line.starts_with("store "); });
  return lines;
}

using storage::disk::testing::add_nodes;
using storage::disk::testing::new_graph;
using storage::testing::TempDir;

// Holds a disk graph of four Track nodes and two edges that has not been saved yet. A test that
// needs a snapshot makes the first save itself, and snapshot_dir and pack_an_array work only after
// that.
class DiskSnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"Track", "n", "tag", "A", "Fav"}) ASSERT_TRUE(graph_->interner.get_or_intern(name));
    storage::disk::DiskGraph disk = new_graph(dir_);
    add_nodes(disk, graph_->interner, "Track", 4);
    // The edges are added in deferred mode. A test that reads the graph before its first save
    // calls ensure_disk_edges_built beforehand; the others read it after a save.
    disk.set_deferred_bulk(true);
    ASSERT_TRUE(disk.add_edge(0, 1, edge_of("A", {{key("w"), datatypes::Value::int64(7)}})));
    ASSERT_TRUE(disk.add_edge(2, 3, edge_of("A")));
    // The disk graph is moved into the backend, so from here on it is reached through
    // graph_->backend.
    graph_->backend = GraphBackend::recording(GraphBackend::disk(std::move(disk)), false, false);
    ASSERT_TRUE(graph_->interner.get_or_intern("w"));
    dir_graph::upsert_node_type_metadata(*graph_, "Track", {{"n", "int64"}, {"tag", "string"}});
    // The nodes went straight into the disk graph, past the DirGraph around it, so their entries
    // in the type index are made by hand.
    for (std::uint32_t node = 0; node < 4; ++node) graph_->type_indices.push_to_type("Track", node);
    graph_->has_secondary_labels = true;
    // Entered as 3, 1. The tests expect 1, 3 from a loaded graph, so the order of entry does not
    // survive a save.
    graph_->secondary_labels[key("Fav")] = {3, 1};
    auto store = std::make_shared<schema::EmbeddingStore>(schema::EmbeddingStore::with_metric(2, "euclidean"));
    const std::vector<float> vec{1.0f, 2.0f};
    ASSERT_TRUE(store->set_embedding(1, vec));
    graph_->embeddings[{"Track", "vec"}] = store;
    dir_graph::upsert_connection_type_metadata(*graph_, "A", "Track", "Track", {{"w", "int64"}});
    graph_->node_timeseries[2] = kSeries;
  }
  inline static const schema::NodeTimeseries kSeries{{*datatypes::Date::from_days(3)}, {{"plays", {4.5}}}};
  fs::path root() const { return dir_ / "graph"; }
  std::shared_ptr<DirGraph> reload() {
    auto loaded = load_file_with(root(), {});
    // A failed load is recorded and comes back as a null pointer, so a caller has to check the
    // result before using it.
    EXPECT_TRUE(loaded) << loaded.error().message();
    return loaded.value_or(nullptr);
  }

  // The names of the staging folders under the graph's generations.
  std::vector<std::string> staging_folders() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root() / storage::disk::kGenerationsDir)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(storage::disk::kStagePrefix)) names.push_back(name);
    }
    return names;
  }

  // Resolved anew on each call, so after a further save it gives the newly published generation.
  // Keep the path in a variable to go on looking at an older one.
  fs::path snapshot_dir() const { return storage::disk::resolve_snapshot(root())->load_dir; }
  // Keeps one CSR array of the published generation only packed, so that a load decompresses
  // it into the generation's scratch folder, which it returns.
  fs::path pack_an_array() const {
    const fs::path raw = snapshot_dir() / storage::disk::kSegmentDir / "out_offsets.bin";
    auto packed = compress_sidecar(storage::testing::read_bytes(raw));
    EXPECT_TRUE(packed);
    storage::testing::write_bytes(raw.string() + ".zst", *packed);
    // With the raw file gone, the packed one is the only source of the array, and a load has to
    // unpack it into the scratch folder.
    fs::remove(raw);
    return snapshot_dir() / storage::disk::kZstCacheDir;
  }

  TempDir dir_;
  std::shared_ptr<DirGraph> graph_ = std::make_shared<DirGraph>();
};

TEST_F(DiskSnapshot, TheDecompressionFolderGoesWithTheLastHolderOfTheGraph) {
  ASSERT_TRUE(save_graph_with(graph_, root()));
  const auto before = reader_lines(graph_->backend);
  const fs::path scratch = pack_an_array();
  {
    auto loaded = reload();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(reader_lines(loaded->backend), before);
    auto copy = loaded->clone();
    ASSERT_TRUE(copy);
    // The clone shares the unpacked file, so releasing the first graph must not remove the folder.
    // It goes at the end of this block, when the clone is destroyed too.
    loaded.reset();
    EXPECT_TRUE(fs::is_directory(scratch)) << "a copy still holds the graph";
  }
  EXPECT_FALSE(fs::exists(scratch));
  // This load fails on a sidecar while an array still exists only in packed form, so any scratch
  // folder it made has to be cleaned up on the failure path as well.
  storage::testing::write_text(snapshot_dir() / "embeddings.bin.zst", "garbage");
  EXPECT_FALSE(load_file_with(root(), {}));
  EXPECT_FALSE(fs::exists(scratch)) << "a failed load removes it too";
}

TEST_F(DiskSnapshot, SaveThenLoadGivesAnEqualGraph) {
  // Building the id index before the save gives the snapshot an index to write; the last two
  // checks read it back from the mapped file.
  dir_graph::build_id_index(*graph_, "Track");
  auto saved = save_graph_with(graph_, root());
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_TRUE(fs::exists(root() / storage::disk::kCurrentFile));
  // The lines are taken after the save, from the graph that was saved, and so describe the state
  // the loaded copy must match.
  const auto before = reader_lines(graph_->backend);
  auto loaded = reload();
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(reader_lines(loaded->backend), before);
  EXPECT_EQ(loaded->secondary_labels.at(key("Fav")), (std::vector<std::uint32_t>{1, 3}));
  ASSERT_NE(loaded->embedding_store("Track", "vec"), nullptr);
  const auto vec = loaded->embedding_store("Track", "vec")->get_embedding(1);
  ASSERT_TRUE(vec);
  EXPECT_EQ(std::vector<float>(vec->begin(), vec->end()), (std::vector<float>{1.0f, 2.0f}));
  EXPECT_EQ(loaded->node_type_metadata->at("Track"), (dir_graph::PropertyTypes{{"n", "int64"}, {"tag", "string"}}));
  EXPECT_EQ(loaded->type_indices.get("Track")->to_vec(), (std::vector<std::uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(loaded->type_schemas->at("Track")->size(), 2u);
  EXPECT_EQ(loaded->connection_type_metadata->at("A").property_types, (dir_graph::PropertyTypes{{"w", "int64"}}));
  EXPECT_EQ(loaded->node_timeseries.at(2), kSeries);
  EXPECT_NE(loaded->id_indices.base(), nullptr) << "read from id_indices.bin";
  EXPECT_EQ(loaded->id_indices.lookup("Track", Value::string("Track2")), 2u);
}

TEST_F(DiskSnapshot, ALoadedGraphKeepsRetitledAppendedAndMixedCellsAcrossSaves) {
  ASSERT_TRUE(save_graph_with(graph_, root()));
  auto loaded = reload();
  ASSERT_NE(loaded, nullptr);
  // The edits below are meant to lie over columns read from a mapped base, so the test first makes
  // sure that there is one.
  ASSERT_NE(loaded->backend.disk()->column_stores().at(key("Track"))->base(), nullptr);
  loaded->backend.set_node_title(0, Value::string("Renamed"));
  // An integer goes into a column declared as string, and the appended node below brings a
  // boolean. The column then holds several kinds of value, which have to survive the save with
  // their types.
  ASSERT_TRUE(loaded->backend.set_node_property(1, key("tag"), Value::int64(5)));
  ASSERT_TRUE(loaded->backend.set_node_property(2, key("tag"), Value::string("x")));
  const auto added = dir_graph::insert_node_routed(*loaded, Value::string("Track4"), Value::string("T4"), "Track",
                                                   {{"n", Value::int64(4)}, {"tag", Value::boolean(true)}});
  ASSERT_TRUE(added) << added.error().message();
  // The inserted node is entered in the type index by hand, as in SetUp.
  loaded->type_indices.push_to_type("Track", *added);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // The second round retitles a node of a store that only a mapped base holds.
    if (round == 1) loaded->backend.set_node_title(3, Value::string("Retitled"));
    ASSERT_TRUE(loaded->backend.disk_mut()->clear_arenas());  // the write-back that ends a statement
    const auto before = reader_lines(loaded->backend);
    auto saved = save_graph_with(loaded, root());
    ASSERT_TRUE(saved) << saved.error().message;
    // Each round goes on from the graph the previous one loaded, so a value lost in the first save
    // would be missing in the second as well.
    loaded = reload();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(reader_lines(loaded->backend), before);
  }
  // A store that lies over a mapped base is written as a sidecar of its type and not into
  // columns.bin.
  EXPECT_TRUE(fs::exists(snapshot_dir() / "columns" / "Track" / "columns.zst"));
}

TEST_F(DiskSnapshot, AwkwardTypeNamesRoundTripAndStayInsideColumns) {
  // Each of these would be unusable or misleading as a raw folder name, so the writer has to
  // encode them.
  const std::vector<std::string> names = {"a/b", "..", "", ".", "%x"};
  for (const std::string& name : names) {
    ASSERT_TRUE(graph_->interner.get_or_intern(name));
    const auto nodes = add_nodes(*graph_->backend.disk_mut(), graph_->interner, name, 1);
    graph_->type_indices.push_to_type(name, nodes[0]);
  }
  // The reference lines are read before any save here, so the deferred edges have to be built
  // first.
  ASSERT_TRUE(graph_->ensure_disk_edges_built());
  const auto before = reader_lines(graph_->backend);
  // Moved and not copied: with a second holder the save would work on a copy of the graph instead
  // of the graph itself.
  std::shared_ptr<DirGraph> graph = std::move(graph_);
  for (int round = 0; round < 2; ++round) {  // columns.bin first, then per-type sidecars of the mapped bases
    SCOPED_TRACE(round);
    auto saved = save_graph_with(graph, root());
    ASSERT_TRUE(saved) << saved.error().message;
    graph = reload();
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(reader_lines(graph->backend), before);
  }
  const fs::path columns = snapshot_dir() / "columns";
  std::size_t sidecars = 0;
  // The walk covers the whole temporary directory, so a sidecar that escaped the snapshot is found
  // too. The first round wrote columns.bin, so the older generation contributes none.
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
    if (entry.path().filename() != "columns.zst") continue;
    ++sidecars;
    EXPECT_EQ(entry.path().parent_path().parent_path(), columns) << entry.path();
  }
  EXPECT_EQ(sidecars, names.size() + 1);  // and Track's
}

TEST_F(DiskSnapshot, AWholeSnapshotLoadsFromAReadOnlyDirectory) {
  ASSERT_TRUE(save_graph_with(graph_, root()));
  const auto before = reader_lines(graph_->backend);
  // The folders are collected while they can still be listed and changed freely; the permissions
  // are altered only afterwards.
  std::vector<fs::path> dirs{root()};
  for (const auto& entry : fs::recursive_directory_iterator(root())) {
    if (entry.is_directory()) dirs.push_back(entry.path());
  }
  // The loader runs as a user who may read the folders but not write to them.
  ::common::testing::open_for_reading(dir_.path());
  for (const fs::path& dir : dirs) fs::permissions(dir, fs::perms::owner_write, fs::perm_options::remove);
  std::string outcome;
  // The check runs in a child process, which can report only through its exit status: 0 for an
  // equal graph, 1 for a refused load, 2 for a graph that differs.
  const int status = ::common::testing::exit_status_unprivileged([&] {
    auto loaded = load_file_with(root(), {});
    if (!loaded) {
      std::fprintf(stderr, "%s\n", loaded.error().message().c_str());
      return 1;
    }
    return reader_lines((*loaded)->backend) == before ? 0 : 2;
  });
  // Write permission is given back before the result is checked, so the temporary directory can be
  // removed even if the test fails.
  for (const fs::path& dir : dirs) fs::permissions(dir, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(status, 0);
}

TEST_F(DiskSnapshot, DeletingANodeKeepsEveryPropertyOfTheOthers) {
  ASSERT_TRUE(save_graph_with(graph_, root()));
  auto loaded = reload();
  ASSERT_NE(loaded, nullptr);
  ASSERT_TRUE(loaded->backend.remove_node(1));
  // The remaining nodes keep their numbers and node 1 leaves a gap, so the type index lists 0, 2
  // and 3. A save that closed the gap without moving the properties along would mix up the rows.
  loaded->type_indices.replace_with({{"Track", {0, 2, 3}}});
  const auto before = reader_lines(loaded->backend);
  auto saved = save_graph_with(loaded, root());
  ASSERT_TRUE(saved) << saved.error().message;
  auto again = reload();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(reader_lines(again->backend), before);
}

TEST_F(DiskSnapshot, SavingIntoAnotherDirectoryLeavesBothEqualToTheOriginal) {
  ASSERT_TRUE(save_graph_with(graph_, root()));
  const auto before = reader_lines(graph_->backend);
  const fs::path copy = dir_ / "copy";
  auto saved = save_graph_with(graph_, copy);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(graph_->backend.disk()->root_dir(), copy) << "the graph lives on in the directory it was saved to";
  // The first directory is no longer the graph's own after the second save, but its snapshot must
  // be complete in itself and load without the other.
  for (const fs::path& where : {root(), copy}) {
    auto loaded = load_file_with(where, {});
    ASSERT_TRUE(loaded) << where << ": " << loaded.error().message();
    EXPECT_EQ(reader_lines((*loaded)->backend), before) << where;
    EXPECT_EQ((*loaded)->secondary_labels.at(key("Fav")), (std::vector<std::uint32_t>{1, 3})) << where;
  }
}

TEST_F(DiskSnapshot, AnotherWriterOfTheTargetRefusesTheSave) {
  const fs::path copy = dir_ / "copy";
  // The lease is an advisory lock per open file, so another lineage is refused as another
  // process would be.
  storage::disk::WriterLineage rival;
  auto held = storage::disk::take_lease(rival, copy);
  ASSERT_TRUE(held) << held.error().message();
  const auto refused = save_graph_with(graph_, copy);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with(
      fmt::format("Failed to acquire disk writer lock: disk graph {} already has an active writer: ", copy.string())))
      << refused.error().message;
  // The refused save has published nothing in the target.
  EXPECT_FALSE(fs::exists(copy / storage::disk::kCurrentFile));
  // Once the lease is released the same save succeeds, which shows that the lease was the only
  // obstacle.
  held->reset();
  auto saved = save_graph_with(graph_, copy);
  EXPECT_TRUE(saved) << saved.error().message;
}

TEST_F(DiskSnapshot, ALoadedGraphLeasesItsRootAndSavesToItGivenWithATrailingSlash) {
  ASSERT_TRUE(save_graph_with(graph_, root()));
  auto loaded = reload();
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->backend.disk()->root_dir(), root()) << "not the generation it was read from";
  ASSERT_TRUE(loaded->backend.disk_mut()->prepare_mutation());  // as every write does
  storage::disk::WriterLineage rival;
  // The loaded graph has taken the lease on the root directory and not on the generation folder it
  // was read from, so a rival is refused there.
  ASSERT_FALSE(storage::disk::take_lease(rival, root()));
  ASSERT_TRUE(loaded->backend.remove_node(2));
  loaded->type_indices.replace_with({{"Track", {0, 1, 3}}});
  const auto before = reader_lines(loaded->backend);
  // Joining an empty path adds the trailing separator. The save must still see its own directory
  // in it; taken for a different target, it would run into the lease that the graph itself holds.
  auto saved = save_graph_with(loaded, root() / "");
  ASSERT_TRUE(saved) << saved.error().message;
  auto again = reload();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(reader_lines(again->backend), before);
}

// A file the snapshot writer writes; `reloaded` when only a loaded graph writes it (its columns
// sit in mapped bases, which go to per-type sidecars instead of columns.bin).
struct SnapshotFile {
  const char* name;
  bool reloaded = false;
};

// In the order of writing.
const std::vector<SnapshotFile> kSnapshotFiles = {
    {"disk_graph_meta.json"},     {"node_type_metadata.bin.zst"}, {"connection_type_metadata.bin.zst"},
    {"secondary_labels.bin.zst"}, {"type_connectivity.bin.zst"},  {"interner.bin.zst"},
    {"columns.bin"},              {"columns_meta.json"},          {"columns.zst", true},
    {"type_indices.bin"},         {"id_indices.bin"},             {"embeddings.bin.zst"},
    {"timeseries.bin.zst"},       {"metadata.json"}};

// Looks at every component of the path, so a file deeper inside a stage, such as one in seg_000,
// counts too, while CURRENT in the root does not.
bool in_staging_folder(const fs::path& path) {
  return std::ranges::any_of(
      path, [](const fs::path& part) { return part.string().starts_with(storage::disk::kStagePrefix); });
}

// The files of the published snapshot a load reads, relative to it: all but the record that
// lists them and the property index bundles, which are read only when a query needs them.
std::vector<std::string> snapshot_files(const fs::path& snapshot) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(snapshot)) {
    const std::string file = entry.path().filename().string();
    if (!entry.is_regular_file() || file.starts_with("property_index_") || file.starts_with("global_index_")) continue;
    // The generic form uses forward slashes, as the names in the checksum list do, so the two can
    // be compared as text.
    const std::string name = entry.path().lexically_relative(snapshot).generic_string();
    if (name != storage::disk::kMetaFile) files.push_back(name);
  }
  // The checksum list comes out in name order, and the comparison needs the same order here.
  std::ranges::sort(files);
  return files;
}

// Every file a load reads is listed with its checksum: one flipped bit in any of them, or the
// file gone, is refused naming it, never loaded as other or absent values. Two exceptions: the
// generation's metadata.json marks it complete, so without it CURRENT is refused for naming an
// incomplete generation; and a deleted embeddings, timeseries or secondary-labels sidecar is how
// a graph is loaded without that data.
TEST_F(DiskSnapshot, EveryFileOfTheSnapshotIsCheckedAndAMissingOneIsRefused) {
  ASSERT_TRUE(save_graph_with(graph_, root()));
  const fs::path saved = dir_ / "saved";
  // Each case damages the directory, so an untouched copy is put aside and restored before the
  // next one.
  fs::copy(root(), saved, fs::copy_options::recursive);
  auto meta = storage::disk::read_disk_graph_meta(snapshot_dir());
  ASSERT_TRUE(meta);
  std::vector<std::string> listed;
  for (const auto& [name, crc] : meta->array_crc32c) listed.push_back(name);
  const std::vector<std::string> files = snapshot_files(snapshot_dir());
  EXPECT_EQ(listed, files);
  // The equality above would also hold if a file were missing from both sides, so some names are
  // asked for explicitly.
  for (const char* expected : {"seg_000/columns_meta.json", "seg_000/columns.bin", "seg_000/edge_prop_heap.bin",
                               "seg_000/edge_prop_offsets.bin", "id_indices.bin", "metadata.json"}) {
    EXPECT_TRUE(std::ranges::find(files, expected) != files.end()) << expected;
  }
  const std::vector<std::string> deletable = {"embeddings.bin.zst", "timeseries.bin.zst", "secondary_labels.bin.zst"};
  for (const std::string& name : files) {
    for (const bool remove : {false, true}) {
      if (remove && std::ranges::find(deletable, name) != deletable.end()) continue;
      SCOPED_TRACE(name + (remove ? " removed" : " with one bit flipped"));
      fs::remove_all(root());
      fs::copy(saved, root(), fs::copy_options::recursive);
      // The path is resolved while the snapshot is still whole. Once metadata.json is removed,
      // CURRENT can no longer be resolved.
      const fs::path file = snapshot_dir() / name;
      if (remove) {
        fs::remove(file);
      } else {
        auto bytes = storage::testing::read_bytes(file);
        ASSERT_FALSE(bytes.empty());
        // The XOR changes a single bit of the middle byte and leaves the length alone, so only the
        // content can give the damage away.
        bytes[bytes.size() / 2] ^= 0x10;
        storage::testing::write_bytes(file, bytes);
      }
      const auto refused = load_file_with(root(), {});
      ASSERT_FALSE(refused.has_value());
      const fs::path named = remove && name == "metadata.json" ? root() / storage::disk::kCurrentFile : file;
      EXPECT_NE(refused.error().message().find(named.string()), std::string::npos) << refused.error().message();
    }
  }
}

// A directory written before the list named every file (only the arrays listed) still loads.
TEST_F(DiskSnapshot, ASnapshotThatListsOnlyItsArraysStillLoads) {
  ASSERT_TRUE(save_graph_with(graph_, root()));
  const fs::path meta_file = snapshot_dir() / storage::disk::kMetaFile;
  auto meta = nlohmann::ordered_json::parse(storage::testing::read_text(meta_file));
  auto& sums = meta[storage::disk::kArrayChecksumsKey];
  // Erasing returns the iterator to the next entry, so the loop advances in one of two ways and
  // skips none. What stays are the .bin files of seg_000 other than the column and edge property
  // files: seg_000/out_offsets.bin is kept, while id_indices.bin and seg_000/columns.bin go.
  for (auto it = sums.begin(); it != sums.end();) {
    it = it.key().ends_with(".bin") && it.key().starts_with("seg_000/") && !it.key().starts_with("seg_000/columns") &&
                 !it.key().starts_with("seg_000/edge_prop")
             ? std::next(it)
             : sums.erase(it);
  }
  storage::testing::write_text(meta_file, meta.dump(2));
  const auto loaded = load_file_with(root(), {});
  ASSERT_TRUE(loaded) << loaded.error().message();
  // The files that are no longer listed are read without a checksum to compare with, and the graph
  // must still come out equal.
  EXPECT_EQ(reader_lines((*loaded)->backend), reader_lines(graph_->backend));
}

// A refusal names the directory and the file it comes from.
TEST_F(DiskSnapshot, RefusalsNameTheFileTheyComeFrom) {
  ASSERT_TRUE(save_graph_with(graph_, root()));
  const fs::path snapshot = snapshot_dir();
  {
    SCOPED_TRACE("a truncated metadata.json, its checksum left out");
    const fs::path meta_file = snapshot / storage::disk::kMetaFile;
    auto meta = nlohmann::ordered_json::parse(storage::testing::read_text(meta_file));
    // With its checksum still listed, the cut file would be refused for the mismatch. Taking the
    // entry out lets the load reach the parser, whose message is the one under test.
    meta[storage::disk::kArrayChecksumsKey].erase("metadata.json");
    storage::testing::write_text(meta_file, meta.dump(2));
    const std::string text = storage::testing::read_text(snapshot / "metadata.json");
    storage::testing::write_text(snapshot / "metadata.json", text.substr(0, text.size() / 2));
    const auto refused = load_file_with(root(), {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message().ends_with(" (in '" + (snapshot / "metadata.json").string() + "')"))
        << refused.error().message();
  }
  {
    SCOPED_TRACE("a count out of range in disk_graph_meta.json");
    const fs::path meta_file = snapshot / storage::disk::kMetaFile;
    auto meta = nlohmann::ordered_json::parse(storage::testing::read_text(meta_file));
    // The number is larger than 32 bits can hold. The metadata.json cut short above is still in
    // place, so this refusal also shows that the count is met first.
    meta["next_edge_idx"] = 4228958298007ULL;
    storage::testing::write_text(meta_file, meta.dump(2));
    const auto refused = load_file_with(root(), {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message().starts_with("reading '" + meta_file.string() + "': "))
        << refused.error().message();
  }
  {
    SCOPED_TRACE("no CURRENT");
    // The damage of both blocks above remains, but without CURRENT the load stops before it reads
    // either file.
    fs::remove(root() / storage::disk::kCurrentFile);
    const auto refused = load_file_with(root(), {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().message().find((root() / storage::disk::kCurrentFile).string()), std::string::npos)
        << refused.error().message();
  }
}

TEST_F(DiskSnapshot, TheWriterWritesItsFilesInOrderAndMetadataJsonLast) {
  // The fixture leaves this cache empty; filling it gives the writer a type_connectivity.bin.zst
  // to write, which the expected list contains.
  graph_->type_connectivity_cache.set({{"Track", "A", "Track", 2}});
  std::vector<std::string> written;
  {
    const storage::disk::ScopedFsHook hook([&](storage::disk::FsStep step, const fs::path& path) -> std::optional<int> {
      // The hook only records: returning no error number lets each step go ahead. Writes outside
      // the stage are ignored.
      if (step == storage::disk::FsStep::WriteFile && in_staging_folder(path)) written.push_back(path.filename());
      return std::nullopt;
    });
    auto saved = save_graph_with(graph_, root());
    ASSERT_TRUE(saved) << saved.error().message;
  }
  std::vector<std::string> expected;
  for (const auto& [file, reloaded] : kSnapshotFiles) {
    // The graph was built here and not loaded, so its columns go into columns.bin and the per-type
    // columns.zst is not expected.
    if (!reloaded) expected.emplace_back(file);
  }
  EXPECT_EQ(written, expected);
}

TEST_F(DiskSnapshot, AFaultAtAnyWriterStepLeavesNoMetadataAndPublishesNothing) {
  ASSERT_TRUE(save_graph_with(graph_, root()));
  const auto before = reader_lines(graph_->backend);
  const std::string current = storage::testing::read_text(root() / storage::disk::kCurrentFile);
  for (const auto& [file, reloaded] : kSnapshotFiles) {
    SCOPED_TRACE(file);
    // The per-type column file is written only for stores over a mapped base, so its case has to
    // start from a loaded graph.
    auto source = reloaded ? reload() : graph_;
    ASSERT_NE(source, nullptr);
    // The save is tried on a clone, so whatever a failed save leaves behind in its graph does not
    // reach the next case.
    auto copy = source->clone();
    ASSERT_TRUE(copy);
    auto graph = std::make_shared<DirGraph>(std::move(*copy));
    graph->type_connectivity_cache.set({{"Track", "A", "Track", 2}});
    int hits = 0;
    fs::path failed_path;
    {
      const storage::disk::ScopedFsHook hook(
          [&](storage::disk::FsStep step, const fs::path& path) -> std::optional<int> {
            // Only the one file under test fails; all the others are written normally, so each
            // case stops the writer at a different point.
            if (step != storage::disk::FsStep::WriteFile || path.filename() != file || !in_staging_folder(path)) {
              return std::nullopt;
            }
            ++hits;
            failed_path = path;
            return ENOSPC;
          });
      const auto failed = save_graph_with(graph, root());
      ASSERT_FALSE(failed);
      // The text names what failed, where, and the system's own words for why.
      const std::string named = "writing '" + failed_path.string() + "': " + std::strerror(ENOSPC);
      EXPECT_NE(failed.error().message.find(named), std::string::npos) << failed.error().message;
    }
    // Exactly one hit shows that the file was really attempted and that the writer neither tried
    // again nor passed over the failure.
    EXPECT_EQ(hits, 1);
    EXPECT_EQ(storage::testing::read_text(root() / storage::disk::kCurrentFile), current);
    EXPECT_EQ(staging_folders(), std::vector<std::string>{}) << "the failed save removes its stage";
    auto loaded = reload();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(reader_lines(loaded->backend), before);
  }
}

TEST_F(DiskSnapshot, AFailedGenerationStepIsNamedAndPublishesNothing) {
  using storage::disk::FsStep;
  ASSERT_TRUE(save_graph_with(graph_, root()));
  const auto before = reader_lines(graph_->backend);
  const std::string current = storage::testing::read_text(root() / storage::disk::kCurrentFile);
  struct Case {
    FsStep step;
    const char* prefix;
  };
  // Creating the stage belongs to the beginning of a generation, while syncing and renaming belong
  // to publishing it, so the same kind of fault is reported with a different prefix.
  for (const auto& [step, prefix] : std::vector<Case>{{FsStep::CreateDir, "Failed to begin disk generation: "},
                                                      {FsStep::SyncFile, "Failed to publish disk generation: "},
                                                      {FsStep::Rename, "Failed to publish disk generation: "}}) {
    SCOPED_TRACE(prefix);
    auto copy = graph_->clone();
    ASSERT_TRUE(copy);
    auto graph = std::make_shared<DirGraph>(std::move(*copy));
    // A change, so that the save has a generation to publish.
    ASSERT_TRUE(graph->backend.set_node_property(0, key("n"), Value::int64(99)));
    // The hook lives for one turn of the loop, so each case has only its own fault. It acts inside
    // the stage alone and leaves other file system steps untouched.
    const storage::disk::ScopedFsHook hook([&](FsStep seen, const fs::path& path) -> std::optional<int> {
      return seen == step && in_staging_folder(path) ? std::optional<int>(EIO) : std::nullopt;
    });
    const auto failed = save_graph_with(graph, root());
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.starts_with(prefix)) << failed.error().message;
    EXPECT_EQ(storage::testing::read_text(root() / storage::disk::kCurrentFile), current);
    EXPECT_EQ(staging_folders(), std::vector<std::string>{}) << "the failed save removes its stage";
  }
  auto loaded = reload();
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(reader_lines(loaded->backend), before);
}

// A save killed while it writes its stage leaves the stage behind; the next save sweeps it.
TEST_F(DiskSnapshot, TheStageOfAKilledSaveIsSweptByTheNextSave) {
  ASSERT_TRUE(save_graph_with(graph_, root()));
  ASSERT_TRUE(graph_->backend.set_node_property(0, key("n"), Value::int64(99)));
  const int status = common::testing::exit_status_in_child([&] {
    const storage::disk::ScopedFsHook hook([](storage::disk::FsStep step, const fs::path& path) -> std::optional<int> {
      // This is the last file of a snapshot to be written, so the process ends with a stage that
      // is filled but not complete. Ending through _exit skips all clean-up, as a kill would.
      if (step == storage::disk::FsStep::WriteFile && path.filename() == storage::disk::kSnapshotMetadataFile) {
        ::_exit(0);
      }
      return std::nullopt;
    });
    (void)save_graph_with(graph_, root());
    return 1;  // the save never reached its metadata
  });
  // Status 0 can come only from the exit inside the hook. If the save returned, the child would
  // report 1.
  ASSERT_EQ(status, 0);
  const std::vector<std::string> left = staging_folders();
  ASSERT_EQ(left.size(), 1u);
  ASSERT_FALSE(fs::is_empty(root() / storage::disk::kGenerationsDir / left.front()));
  // The child worked on its own copy of the memory, so the change to node 0 is still unsaved here
  // and gives this save something to publish.
  auto saved = save_graph_with(graph_, root());
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(staging_folders(), std::vector<std::string>{});
  auto loaded = reload();
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(reader_lines(loaded->backend), reader_lines(graph_->backend));
}

TEST_F(DiskSnapshot, ASharedGraphIsSavedUnderTheLeaseItsWriterHolds) {
  ASSERT_NE(graph_->backend.disk()->lease(), nullptr) << "the new graph's writer leases its directory";
  auto handle = graph_;  // the save copies the shared graph, continuing its writer lineage
  auto saved = save_graph_with(handle, root());
  ASSERT_TRUE(saved) << saved.error().message;
  // The save replaces the handle it was given with its copy, so afterwards handle is the saved
  // graph and graph_ remains the earlier one.
  EXPECT_NE(handle, graph_);
  auto loaded = reload();
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(reader_lines(loaded->backend), reader_lines(handle->backend));
}

TEST_F(DiskSnapshot, AFailedStepPublishesNothing) {
  ASSERT_TRUE(save_graph_with(graph_, root()));
  const std::string current = [&] {
    std::ifstream in(root() / storage::disk::kCurrentFile);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  // The key was not interned, so the writer has no name to record for this label. The save fails
  // on the graph's own content and not on a file system fault.
  graph_->secondary_labels[storage::InternedKey{12345}] = {0};  // a label without a name
  const auto failed = save_graph_with(graph_, root());
  ASSERT_FALSE(failed);
  std::ifstream in(root() / storage::disk::kCurrentFile);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), current);
}

TEST_F(DiskSnapshot, MetadataRecordingAnotherModeIsRefused) {
  ASSERT_TRUE(save_graph_with(graph_, root()));
  const auto resolved = storage::disk::resolve_snapshot(root());
  ASSERT_TRUE(resolved);
  const fs::path meta = resolved->load_dir / "metadata.json";
  std::ifstream in(meta);
  std::string text(std::istreambuf_iterator<char>(in), {});
  const auto at = text.find("\"disk\"");
  ASSERT_NE(at, std::string::npos);
  // Six characters, the quotes included, are exchanged, so the word is matched only as a complete
  // JSON string.
  text.replace(at, 6, "\"mapped\"");
  // Write permission is added first, so the rewrite below works whatever permissions the file was
  // published with.
  fs::permissions(meta, fs::perms::owner_all, fs::perm_options::add);
  std::ofstream(meta) << text;
  // Listed anew, as a writer that recorded this mode would have: the mode itself is refused.
  fs::permissions(resolved->load_dir / storage::disk::kMetaFile, fs::perms::owner_all, fs::perm_options::add);
  ASSERT_TRUE(storage::disk::record_snapshot_checksums(resolved->load_dir));
  const auto loaded = load_file_with(root(), {});
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().message().starts_with("disk graph metadata records storage mode 'mapped', but this is a disk-graph directory"))
      << loaded.error().message();
}

// One bit flipped in the middle of `file`.
void flip_a_bit(const fs::path& file) {
  // Works on whole files: the bytes are read, one bit of the middle byte is inverted and
  // everything is written back. A second call on the same file would undo the first.
  auto bytes = storage::testing::read_bytes(file);
  ASSERT_FALSE(bytes.empty()) << file;
  bytes[bytes.size() / 2] ^= 0x10;
  storage::testing::write_bytes(file, bytes);
}

// Compares the file name alone, so "seg_000/out_edges.bin" and "out_edges.bin" give the same
// answer. Refusals say "array" for these files and "file" for the others, and the expected texts
// below depend on it.
bool is_csr_array(const std::string& name) {
  const std::string file = fs::path(name).filename().string();
  return std::ranges::any_of(storage::disk::kCsrArrayFiles, [&](const char* array) { return file == array; });
}

// The load reads on while the checksums of its files are taken, yet a damaged file earns the
// very refusal of a load that checked it before reading on: its checksum refusal, even where
// what the load read meanwhile failed too (a flipped bit in out_offsets.bin also breaks its
// offsets, which are checked in place).
TEST_F(DiskSnapshot, ADamagedFileEarnsItsChecksumRefusalWhateverTheLoadReadMeanwhile) {
  ASSERT_TRUE(save_graph_with(graph_, root()));
  const fs::path saved = dir_ / "saved";
  fs::copy(root(), saved, fs::copy_options::recursive);
  const auto meta = storage::disk::read_disk_graph_meta(snapshot_dir());
  ASSERT_TRUE(meta);
  const std::vector<std::string> deletable = {"embeddings.bin.zst", "timeseries.bin.zst", "secondary_labels.bin.zst"};
  for (const auto& [name, recorded] : meta->array_crc32c) {
    if (std::ranges::find(deletable, name) != deletable.end()) continue;  // refused as corrupt sidecars
    SCOPED_TRACE(name);
    fs::remove_all(root());
    fs::copy(saved, root(), fs::copy_options::recursive);
    const fs::path file = snapshot_dir() / name;
    flip_a_bit(file);
    // Taken from the damaged file, so both numbers in the message are known: what the file gives
    // now and what the list recorded. The whole text can then be compared, each checksum as eight
    // hexadecimal digits.
    const auto crc = storage::disk::file_crc32c(file);
    ASSERT_TRUE(crc);
    const auto refused = load_file_with(root(), {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(),
              fmt::format("disk graph {} {} is damaged: its CRC-32C is {:08x}, but {:08x} was recorded when it was saved",
                          is_csr_array(name) ? "array" : "file", file.string(), *crc, recorded));
  }
}

// Of several damaged files, the one named is the one a load checking every file in the list's
// order before reading the arrays would name, whichever check ends first.
TEST_F(DiskSnapshot, OfSeveralDamagedFilesTheFirstInTheCheckingOrderIsNamed) {
  ASSERT_TRUE(save_graph_with(graph_, root()));
  const fs::path saved = dir_ / "saved";
  fs::copy(root(), saved, fs::copy_options::recursive);
  struct Case {
    const char* named;
    const char* also_damaged;
  };
  // The first two cases together rule out an order by kind of file: id_indices.bin comes before
  // one compressed file and after another, as it does alphabetically. The last two show that the
  // arrays follow the listed files and have an order of their own, in which out_edges.bin precedes
  // edge_endpoints.bin.
  const Case cases[] = {
      {"id_indices.bin", "interner.bin.zst"},                      // a plain file before a compressed one
      {"connection_type_metadata.bin.zst", "id_indices.bin"},      // a compressed file before a plain one
      {"seg_000/edge_prop_heap.bin", "seg_000/edge_endpoints.bin"},  // the listed files before the arrays
      {"seg_000/out_edges.bin", "seg_000/edge_endpoints.bin"},       // the arrays in the order they load
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    fs::remove_all(root());
    fs::copy(saved, root(), fs::copy_options::recursive);
    // Both files are damaged before the load starts, so which check finishes first is left to
    // chance and the result must not depend on it.
    flip_a_bit(snapshot_dir() / c.also_damaged);
    flip_a_bit(snapshot_dir() / c.named);
    const auto refused = load_file_with(root(), {});
    ASSERT_FALSE(refused.has_value());
    const std::string& text = refused.error().message();
    EXPECT_TRUE(text.starts_with(fmt::format("disk graph {} {} is damaged: its CRC-32C is ",
                                             is_csr_array(c.named) ? "array" : "file",
                                             (snapshot_dir() / c.named).string())))
        << text;
  }
}

// Offsets past their edge list, under a checksum list recorded over them, are refused as the
// offsets check in place refuses them, though that check now runs beside the load.
TEST_F(DiskSnapshot, OffsetsPastTheirEdgesAreRefusedThoughCheckedBesideTheLoad) {
  ASSERT_TRUE(save_graph_with(graph_, root()));
  const fs::path file = snapshot_dir() / storage::disk::kSegmentDir / "out_offsets.bin";
  auto bytes = storage::testing::read_bytes(file);
  // Three offsets of eight bytes are needed, because the third one is overwritten.
  ASSERT_GE(bytes.size(), 3 * sizeof(std::uint64_t));
  const std::uint64_t past = 1000;
  // Bytes 16 to 23 hold the offset at index 2. It becomes 1000, far more than the two edges the
  // graph has.
  std::memcpy(bytes.data() + 2 * sizeof(std::uint64_t), &past, sizeof(past));
  storage::testing::write_bytes(file, bytes);
  // The list is recorded again over the altered file, so the checksum matches and only the check
  // of the offsets themselves can refuse the load.
  ASSERT_TRUE(storage::disk::record_snapshot_checksums(snapshot_dir()));
  const auto refused = load_file_with(root(), {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message().starts_with(
      fmt::format("disk graph array {} is damaged: offset 2 is 1000, past its end", file.string())))
      << refused.error().message();
}

TEST_F(DiskSnapshot, ACorruptEmbeddingsSidecarRefusesTheLoad) {
  ASSERT_TRUE(save_graph_with(graph_, root()));
  const fs::path file = storage::disk::resolve_snapshot(root())->load_dir / "embeddings.bin.zst";
  fs::permissions(file, fs::perms::owner_all, fs::perm_options::add);
  // The checksum list is left as it was, yet the refusal speaks of a corrupt sidecar and not of a
  // checksum; the test that goes through every listed file skips this one for that reason.
  std::ofstream(file, std::ios::trunc) << "garbage";
  const auto loaded = load_file_with(root(), {});
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().message().starts_with("disk graph sidecar 'embeddings.bin.zst' exists but is corrupt (")) << loaded.error().message();
  fs::remove(file);
  // Without the file the load succeeds: a missing embeddings sidecar means a graph without
  // embeddings, while a damaged one is refused instead of being treated as missing.
  EXPECT_TRUE(load_file_with(root(), {}));
}

}  // namespace
}  // namespace ombrel::graph::io::disk
