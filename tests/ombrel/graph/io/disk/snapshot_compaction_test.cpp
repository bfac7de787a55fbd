/*
 * Saves a disk-backed graph to a folder and loads it again, with attention to the compaction that
 * takes in overflow edges and closes the gaps left by deleted ones. The fixture's graph is saved
 * under root(), reload() opens the result as a separate graph, and walk_lines turns either into
 * text for comparison. A compacting save changes the graph it is given as well as the files, so
 * when edges were deleted, lines from before and after match only through without_edge_numbers.
 * Injected file faults check that a failed save alters neither the published state nor the live
 * graph.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "../../storage/backend/backend_fixture.hpp"
#include "../../storage/disk/disk_fixture.hpp"
#include "ombrel/graph/io/disk/snapshot_writer.hpp"
#include "ombrel/graph/io/load_file.hpp"
#include "ombrel/graph/io/portable_writer.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "ombrel/graph/storage/disk/generation.hpp"

namespace ombrel::graph::io::disk {
namespace {

namespace fs = std::filesystem;
using datatypes::Value;
using dir_graph::DirGraph;
using storage::backend::GraphBackend;
using storage::backend::testing::edge_of;
using storage::backend::testing::key;
using storage::disk::DiskGraph;
using storage::testing::TempDir;

// Every node line of the backend fixture's view, then "edge {e} {s}->{t} {props}" per walked
// out-edge, sorted, read within one query scope.
std::vector<std::string> walk_lines(const GraphBackend& backend) {
  // Held until the function returns, so the node views and edge records are read while the query
  // scope is open.
  const auto guard = backend.begin_query();
  std::vector<std::string> lines;
  for (const std::uint32_t i : backend.node_indices()) {
    const auto view = backend.node_view(i);
    lines.push_back(fmt::format("node {} id {} props {}", i, datatypes::debug_string(*view->id()),
                                storage::backend::testing::pairs_text(view->property_pairs())));
    for (const auto& e : backend.edges_directed(i, storage::Direction::Outgoing)) {
      const auto props = e.record()->properties.pairs();
      lines.push_back(fmt::format("edge {} {}->{} {}", e.edge, e.source, e.target,
                                  storage::backend::testing::pairs_text({props.begin(), props.end()})));
    }
  }
  std::sort(lines.begin(), lines.end());
  // Added after the sort, so the counts are the last line and tests can read them with back().
  lines.push_back(fmt::format("counts {} {}", backend.node_count(), backend.edge_count()));
  return lines;
}

// walk_lines without the edge numbers, which a compaction changes.
std::vector<std::string> without_edge_numbers(std::vector<std::string> lines) {
  for (std::string& line : lines) {
    // The number starts at index 5. In "edge 10 1->2 ..." the next space is at index 7, so 7 - 4 =
    // 3 characters, "10 ", are erased and "edge 1->2 ..." remains.
    if (line.starts_with("edge ")) line.erase(5, line.find(' ', 5) - 4);
  }
  // Sorted again because the previous order depended on the numbers. The counts line is sorted
  // along with the rest, so back() no longer gives it.
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A disk graph of five nodes and add_ten_edges_two_deleted's edges.
class SnapshotCompaction : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"Track", "n", "tag", "A", "w"}) ASSERT_TRUE(graph_->interner.get_or_intern(name));
    DiskGraph disk = storage::disk::testing::new_graph(dir_);
    storage::disk::testing::add_nodes(disk, graph_->interner, "Track", 5);
    storage::disk::testing::add_ten_edges_two_deleted(disk);
    graph_->backend = GraphBackend::disk(std::move(disk));
    // The nodes went straight into the disk graph, beneath DirGraph, so the type index is filled
    // by hand to match them.
    for (std::uint32_t node = 0; node < 5; ++node) graph_->type_indices.push_to_type("Track", node);
  }
  fs::path root() const { return dir_ / "graph"; }
  // Opens the saved folder as a new graph, independent of the one that was saved. On failure it
  // records the error and returns null, so callers check the pointer before going on.
  std::shared_ptr<DirGraph> reload() const {
    auto loaded = load_file_with(root(), {});
    EXPECT_TRUE(loaded) << loaded.error().message();
    return loaded.value_or(nullptr);
  }
  // The content of the file naming the current state. Comparing it before and after a failed save
  // shows whether anything was published.
  std::string current() const {
    std::ifstream in(root() / storage::disk::kCurrentFile);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Requires a graph with a disk backend, since the pointer is dereferenced as it is.
  static const DiskGraph& disk_of(const DirGraph& graph) { return *graph.backend.disk(); }
  // Looks the properties up by edge number, without walking the graph, so an edge that was
  // renumbered without its properties would show up here.
  static std::string w_of(const DirGraph& graph, std::uint32_t edge) {
    const auto props = disk_of(graph).edge_properties().get(edge);
    return props ? storage::backend::testing::pairs_text(*props) : "none";
  }
  static std::string w(std::int64_t v) { return storage::backend::testing::pairs_text({{key("w"), Value::int64(v)}}); }

  TempDir dir_;
  std::shared_ptr<DirGraph> graph_ = std::make_shared<DirGraph>();
};

TEST_F(SnapshotCompaction, ASaveRenumbersTheEdgesAndTheReloadedGraphWalksTheSame) {
  auto saved = save_graph_with(graph_, root());
  ASSERT_TRUE(saved) << saved.error().message;
  const auto live = walk_lines(graph_->backend);
  // Ten edges less two leave eight, numbered 0 to 7. Both deleted numbers lie below 8, so old edge
  // 8 becomes 6 and old edge 9 becomes 7. The check is on `graph_` itself, because the save
  // renumbers the live graph too.
  EXPECT_EQ(w_of(*graph_, 6), w(8));
  EXPECT_EQ(w_of(*graph_, 7), w(9));  // the overflow edge
  auto loaded = reload();
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(walk_lines(loaded->backend), live);
  EXPECT_EQ(disk_of(*loaded).next_edge_idx(), 8u);
  EXPECT_EQ(w_of(*loaded, 6), w(8));
  EXPECT_EQ(live.back(), "counts 5 8");
}

TEST_F(SnapshotCompaction, EditsOfALoadedGraphSurviveTheNextSave) {
  ASSERT_TRUE(save_graph_with(graph_, root()));
  auto loaded = reload();
  ASSERT_NE(loaded, nullptr);
  // The loaded edges are 0 to 7. Removing 0 and adding 8 leaves eight alive with a gap at the
  // front, so the next save moves each down by one: old 1 becomes 0 and the new edge becomes 7.
  ASSERT_TRUE(loaded->backend.remove_edge(0));
  ASSERT_TRUE(loaded->backend.add_edge(4, 2, edge_of("A", {{key("w"), Value::int64(10)}})));  // edge 8
  const auto before = walk_lines(loaded->backend);
  auto saved = save_graph_with(loaded, root());
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(disk_of(*loaded).next_edge_idx(), 8u);
  EXPECT_EQ(w_of(*loaded, 0), w(1));
  EXPECT_EQ(w_of(*loaded, 7), w(10));
  auto again = reload();
  ASSERT_NE(again, nullptr);
  const auto after = walk_lines(again->backend);
  EXPECT_EQ(after, walk_lines(loaded->backend));
  // Only the edge numbers differ from the graph before the save.
  EXPECT_EQ(without_edge_numbers(after), without_edge_numbers(before));
}

// A node created without a property leaves that column short of it; the save writes the
// column whole, and the reloaded graph reads the property as null.
TEST_F(SnapshotCompaction, ANodeCreatedWithoutAPropertyIsSavedWithItNull) {
  ASSERT_TRUE(save_graph_with(graph_, root()));
  auto loaded = reload();
  ASSERT_NE(loaded, nullptr);
  for (const char* write : {"CREATE (:Track {n: 50, tag: 'first'})", "CREATE (:Track {n: 51})"}) {
    auto written = session::execute_mut(*loaded, write, session::ExecuteOptions{});
    ASSERT_TRUE(written.has_value()) << write << ": " << written.error().message();
  }
  const auto& store = *disk_of(*loaded).column_stores().at(key("Track"));
  // Five loaded rows and two created ones make seven. Only the first CREATE sets a tag, so that
  // column stops at six rows and is one short of the store, which is the state the save has to
  // cope with.
  ASSERT_EQ(store.row_count(), 7u);
  EXPECT_EQ(store.column(*store.slot_of(key("tag")))->row_count(), 6u) << "the second CREATE left the tag column alone";
  const auto before = walk_lines(loaded->backend);
  auto saved = save_graph_with(loaded, root());
  ASSERT_TRUE(saved) << saved.error().message;
  auto again = reload();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(without_edge_numbers(walk_lines(again->backend)), without_edge_numbers(before));
  const auto& reloaded = *disk_of(*again).column_stores().at(key("Track"));
  EXPECT_EQ(reloaded.column(*reloaded.slot_of(key("tag")))->row_count(), 7u) << "the file holds every row";
}

TEST_F(SnapshotCompaction, DeletingALoadedNodeKeepsTheBasePropertiesOfTheOthers) {
  ASSERT_TRUE(save_graph_with(graph_, root()));
  for (const bool overflow : {false, true}) {
    SCOPED_TRACE(overflow);
    auto loaded = reload();
    ASSERT_NE(loaded, nullptr);
    // Without a base in the loaded store the test would not cover what it is meant to: properties
    // that are read from the base after a deletion.
    ASSERT_NE(disk_of(*loaded).column_stores().begin()->second->base(), nullptr);
    // The second round also gives the save an overflow edge to take in, next to the gaps left by
    // the removed node.
    if (overflow) {
      ASSERT_TRUE(loaded->backend.add_edge(3, 0, edge_of("A")));
    }
    ASSERT_TRUE(loaded->backend.remove_node(1));
    // remove_node is called on the backend directly, so the type index is brought in line by hand
    // before the save.
    loaded->type_indices.replace_with({{"Track", {0, 2, 3, 4}}});
    ASSERT_TRUE(save_graph_with(loaded, root()));
    auto again = reload();
    ASSERT_NE(again, nullptr);
    const auto lines = walk_lines(again->backend);
    // Unlike edges, nodes keep their numbers: after node 1 is gone the others are still 0, 2, 3
    // and 4, each with its own id and its own n.
    for (const std::uint32_t node : {0u, 2u, 3u, 4u}) {
      const std::string line = fmt::format("node {} id {} props {}", node,
                                           datatypes::debug_string(Value::string(fmt::format("Track{}", node))),
                                           storage::backend::testing::pairs_text({{key("n"), Value::int64(node)}}));
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
    EXPECT_EQ(lines, walk_lines(loaded->backend));
    // Removing node 1 takes four of the eight edges with it; the added edge 3->0 touches neither
    // end of that loss and makes five.
    EXPECT_EQ(lines.back(), overflow ? "counts 4 5" : "counts 4 4");
    ASSERT_TRUE(save_graph_with(graph_, root()));  // back to the saved five nodes
  }
}

TEST_F(SnapshotCompaction, AFailedCompactionPublishesNothing) {
  ASSERT_TRUE(save_graph_with(graph_, root()));
  auto loaded = reload();
  ASSERT_NE(loaded, nullptr);
  ASSERT_TRUE(loaded->backend.add_edge(4, 2, edge_of("A")));
  const std::string published = current();
  // No edge is deleted in this test, so compaction has no gap to close and the lines below are
  // compared with their edge numbers included.
  const auto before = walk_lines(loaded->backend);
  // Creating the scratch list fails, or the CSR build from it does; the graph reads as before.
  for (const auto op : {storage::mapped::FileOp::Resize, storage::mapped::FileOp::Rename}) {
    SCOPED_TRACE(static_cast<int>(op));
    {
      // The fault lasts only for this inner block, so the checks after it and the next round run
      // with file operations working again.
      const storage::mapped::ScopedFileFault fault(op);
      const auto failed = save_graph_with(loaded, root());
      ASSERT_FALSE(failed);
      EXPECT_NE(failed.error().message.find("disk compaction failed: "), std::string::npos) << failed.error().message;
    }
    EXPECT_EQ(current(), published);
    EXPECT_EQ(walk_lines(loaded->backend), before);
  }
  // The next save compacts and publishes every edge, the overflow edge included.
  ASSERT_TRUE(save_graph_with(loaded, root()));
  auto again = reload();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(walk_lines(again->backend), before);
  EXPECT_EQ(walk_lines(loaded->backend), before);
  // Eight edges from the first save and the one added after loading.
  EXPECT_EQ(again->backend.edge_count(), 9u);
}

// With deleted edges the compaction renumbers; a save whose renumbering fails leaves every
// edge with its number, endpoints and properties, and the next save renumbers them all.
TEST_F(SnapshotCompaction, AFailedRenumberingLeavesEveryEdgeAsItWas) {
  // `graph_` has not been saved yet, so its edges still carry their first numbers, with two gaps
  // among them.
  const auto before = walk_lines(graph_->backend);
  {
    const storage::mapped::ScopedFileFault fault(storage::mapped::FileOp::Rename);
    const auto failed = save_graph_with(graph_, root());
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message.find("disk compaction failed: "), std::string::npos) << failed.error().message;
  }
  EXPECT_EQ(walk_lines(graph_->backend), before);
  // In this fixture w equals the number an edge was created with. An edge that had been moved by
  // the failed save would no longer match its own number.
  for (const std::uint32_t edge : {5u, 6u, 8u, 9u}) EXPECT_EQ(w_of(*graph_, edge), w(edge)) << edge;
  auto saved = save_graph_with(graph_, root());
  ASSERT_TRUE(saved) << saved.error().message;
  auto loaded = reload();
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(walk_lines(loaded->backend), walk_lines(graph_->backend));
  EXPECT_EQ(without_edge_numbers(walk_lines(loaded->backend)), without_edge_numbers(before));
  EXPECT_EQ(w_of(*loaded, 6), w(8));
  EXPECT_EQ(w_of(*loaded, 7), w(9));
}

TEST_F(SnapshotCompaction, ASnapshotAppendingASegmentSkipsTheCompactions) {
  ASSERT_TRUE(save_graph_with(graph_, root()));
  auto loaded = reload();
  ASSERT_NE(loaded, nullptr);
  DiskGraph& disk = *loaded->backend.disk_mut();
  // The folder that holds the loaded graph's own data. Only a save into this folder may add a
  // segment, and only once there are new nodes, as the checks below show.
  const fs::path own = disk.data_dir().parent_path();
  EXPECT_FALSE(disk.saves_as_new_segment(own));  // no node past the sealed bound yet
  storage::disk::testing::add_nodes(disk, loaded->interner, "Track", 1);
  // Starts at node 5, the node just added, and takes edge number 8.
  ASSERT_TRUE(disk.add_edge(5, 0, edge_of("A")));
  ASSERT_TRUE(disk.remove_edge(1));
  EXPECT_FALSE(disk.saves_as_new_segment(dir_ / "elsewhere"));
  ASSERT_TRUE(disk.saves_as_new_segment(own));
  // Without compaction the overflow edge keeps its number; saving into its own generation is
  // then refused by the array writer.
  const auto written = write_disk_snapshot(*loaded, own);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("DiskGraph save failed: cannot save a disk graph into its own snapshot"))
      << written.error();
  // Nine numbers have been given out and edge 1 is deleted, so a compaction would have left eight.
  // The unchanged 9 and the overflow that is still filled show that none ran.
  EXPECT_EQ(disk.next_edge_idx(), 9u);
  EXPECT_FALSE(disk.overflow_out().empty());
}

}  // namespace
}  // namespace ombrel::graph::io::disk
