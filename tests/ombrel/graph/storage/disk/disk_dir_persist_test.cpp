/*
 * Saves disk graphs into folders, loads them back and checks that the storage, the files and the
 * errors are as expected. The fixture's graph mixes CSR edges, overflow edges and a deleted edge,
 * so a round trip covers all three. publish stages, saves and publishes a generation, load
 * resolves the root and opens what it finds, and storage_view turns a graph into a value that can
 * be compared. Other tests damage, link or write-protect the published files, and the last one
 * pins the exact JSON text.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "../file_bytes.hpp"
#include "common/support/child_process.hpp"

#include "disk_fixture.hpp"
#include "ombrel/graph/io/io_error.hpp"
#include "ombrel/graph/storage/disk/generation.hpp"
#include "ombrel/graph/storage/disk/index_naming.hpp"
#include "ombrel/graph/storage/disk/property_index_state.hpp"
#include "ombrel/graph/storage/disk/overflow_file.hpp"
#include "ombrel/graph/storage/disk/segment_csr.hpp"
#include "ombrel/graph/storage/file_bytes.hpp"

namespace ombrel::graph::storage::disk {
namespace {

namespace fs = std::filesystem;
using storage::testing::read_text;
using storage::testing::write_text;
using namespace testing;

// Everything a reader can see of a graph's storage.
struct StorageView {
  std::vector<DiskNodeSlot> slots;
  std::vector<EdgeEndpoints> endpoints;
  // Holds (peer, edge index) pairs by node. Edge indices are part of the comparison, so a loaded
  // graph must keep them; the order within a node's list is not.
  std::map<std::uint32_t, std::multiset<std::pair<std::uint32_t, std::uint32_t>>> out_peers;
  std::map<std::uint32_t, std::multiset<std::pair<std::uint32_t, std::uint32_t>>> in_peers;
  std::map<std::uint32_t, EdgePropertyList> edge_props;
  std::uint64_t node_count = 0;
  std::uint64_t edge_count = 0;
  std::uint32_t next_edge_idx = 0;
  // Compares all fields, so a field added here joins the comparison but also has to be filled in
  // storage_view.
  bool operator==(const StorageView&) const = default;
};

StorageView storage_view(const DiskGraph& g) {
  StorageView v;
  for (std::uint32_t i = 0; i < g.node_slot_bound(); ++i) {
    v.slots.push_back(g.node_slot(i));
    for (const Direction d : {Direction::Outgoing, Direction::Incoming}) {
      // operator[] creates the entry even for a node without peers, so both maps have a key for
      // each slot.
      auto& peers = d == Direction::Outgoing ? v.out_peers[i] : v.in_peers[i];
      for (const auto& [peer, edge] : g.peers_filtered(i, d, std::nullopt)) peers.emplace(peer, edge);
    }
  }
  // Runs over all edge indices, deleted ones included: their endpoints hold the deleted marker,
  // and that has to survive a save too.
  for (std::uint32_t e = 0; e < g.edge_bound(); ++e) {
    v.endpoints.push_back(g.edge_endpoint(e));
    if (auto props = g.edge_properties().get(e)) v.edge_props[e] = std::move(*props);
  }
  v.node_count = g.node_count();
  v.edge_count = g.edge_count();
  v.next_edge_idx = g.next_edge_idx();
  return v;
}

class DiskDirPersist : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"Track", "n"}) ASSERT_TRUE(interner_.get_or_intern(name));
    add_nodes(graph_, interner_, "Track", 5);
    graph_.set_deferred_bulk(true);
    // These become edges 0 to 4. The weight s * 10 + t names the ends, 34 for 3 -> 4, so
    // properties attached to the wrong edge would be noticed.
    for (const auto& [s, t, type] : std::vector<std::tuple<std::uint32_t, std::uint32_t, const char*>>{
             {0, 1, "A"}, {0, 2, "B"}, {1, 2, "A"}, {3, 4, "A"}, {4, 0, "B"}}) {
      ASSERT_TRUE(graph_.add_edge(s, t, edge_of(type, {{key("w"), Value::int64(s * 10 + t)}})));
    }
    ASSERT_TRUE(graph_.build_csr_from_pending());
    // Switched off so that the next edges are not queued for another build.
    graph_.set_deferred_bulk(false);
    // Edges after the build live in the overflow lists; one CSR edge is deleted.
    ASSERT_TRUE(graph_.add_edge(2, 3, edge_of("C", {{key("w"), Value::int64(23)}})));
    // Edge 6, a self-loop without properties.
    ASSERT_TRUE(graph_.add_edge(4, 4, edge_of("A")));
    // Edge 2 is 1 -> 2 of type A. Seven edge indices are now in use and six edges are live.
    ASSERT_TRUE(graph_.remove_edge(2).has_value());
  }

  // Saves `graph` as the next generation of `root` and returns the published folder.
  fs::path publish(DiskGraph& graph, const fs::path& root) {
    // The checks in this helper use EXPECT, since ASSERT cannot be used in a function that returns
    // a value.
    auto txn = GenerationTxn::begin(root);
    EXPECT_TRUE(txn) << (txn ? "" : txn.error().message());
    auto saved = graph.save_to_dir(txn->stage_dir);
    EXPECT_TRUE(saved) << (saved ? "" : saved.error().message());
    // Written by hand beside the graph's files before the folder is published; the tests here do
    // not look at its contents.
    write_text(txn->stage_dir / kSnapshotMetadataFile, "{}");
    // publish() is called on an rvalue and uses up the transaction, so txn must not be used
    // afterwards.
    auto published = std::move(*txn).publish();
    EXPECT_TRUE(published) << (published ? "" : published.error().message());
    return published.value_or(fs::path());
  }

  DiskGraph load(const fs::path& root) {
    auto resolved = resolve_snapshot(root);
    EXPECT_TRUE(resolved);
    auto loaded = DiskGraph::load_from_dir(resolved->load_dir);
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().message());
    return std::move(*loaded);
  }

  TempDir dir_;
  StringInterner interner_;
  DiskGraph graph_ = new_graph(dir_);
};

TEST_F(DiskDirPersist, SaveThroughAGenerationLoadsTheSameStorage) {
  const StorageView before = storage_view(graph_);
  ASSERT_EQ(before.endpoints[2], EdgeEndpoints::deleted());
  const fs::path published = publish(graph_, dir_ / "saved");
  EXPECT_EQ(storage_view(graph_), before) << "a save into another folder leaves the graph as it was";
  // The source graph still tracks the deletion as a tombstone, while the loaded one below has it
  // in its endpoint records and starts with no tombstones.
  EXPECT_TRUE(graph_.tombstones().contains(2));

  const DiskGraph loaded = load(dir_ / "saved");
  EXPECT_EQ(storage_view(loaded), before);
  EXPECT_EQ(loaded.overflow_out(), graph_.overflow_out());
  EXPECT_EQ(loaded.overflow_in(), graph_.overflow_in());
  EXPECT_TRUE(loaded.tombstones().empty()) << "the deletion is in the saved records";
  EXPECT_EQ(loaded.sealed_nodes_bound(), 5u);
  ASSERT_EQ(loaded.segments().size(), 1u);
  EXPECT_EQ(loaded.segments()[0].node_id_hi, 5u);
  EXPECT_EQ(loaded.conn_type_index_types().to_vec(), graph_.conn_type_index_types().to_vec());
  EXPECT_EQ(loaded.data_dir(), published / kSegmentDir);
  // A record is 16 bytes, so edge 2 starts at byte 32.
  const std::string record = read_text(published / kSegmentDir / "edge_endpoints.bin").substr(2 * 16, 16);
  // Eight 0xff bytes followed by eight zero bytes. The zeros need the count constructor, since a
  // literal would end at its first zero.
  EXPECT_EQ(record, std::string(8, '\xff') + std::string(8, '\0')) << "the deleted-edge marker on disk";
  // Five nodes at 16 bytes a slot make 80 bytes.
  EXPECT_EQ(fs::file_size(published / kSegmentDir / "node_slots.bin"), 5u * 16);
}

TEST_F(DiskDirPersist, ReloadedGraphSavesAgainIntoTheNextGeneration) {
  publish(graph_, dir_ / "saved");
  DiskGraph loaded = load(dir_ / "saved");
  // Called before the loaded graph is changed.
  ASSERT_TRUE(loaded.prepare_mutation());
  ASSERT_TRUE(loaded.add_edge(1, 0, edge_of("D")));
  // Taken before the save, so it is the state that the second generation must reproduce.
  const StorageView changed = storage_view(loaded);
  const fs::path second = publish(loaded, dir_ / "saved");
  // The same root already holds the first generation, so this save becomes the second.
  EXPECT_EQ(second.filename(), generation_name(2));
  EXPECT_EQ(storage_view(load(dir_ / "saved")), changed);
}

// Builds a typed index bundle of (node type, property) in `dir`.
void build_bundle(const fs::path& dir, std::string_view node_type, std::string_view property) {
  // The names go into both the file paths and the identity, and the two have to agree.
  auto built = PropertyIndex::build_at(typed_paths(dir, node_type, property), {{"a", 0}, {"b", 1}},
                                       IndexIdentity::typed(node_type, property));
  ASSERT_TRUE(built) << built.error().message();
}

TEST_F(DiskDirPersist, CarriesOnlyTheGraphsLiveIndexFiles) {
  const fs::path live = graph_.live_dir();
  build_bundle(live, "Track", "n");
  build_bundle(live, "Track", "gone");
  // Only the record of the withdrawal changes; the bundle's files are still in the live folder, so
  // the save must go by this set and not by what it finds there.
  graph_.property_index_state().invalidated_property_indexes.insert({"Track", "gone"});
  write_text(live / "notes.txt", "not an index");
  const fs::path published = publish(graph_, dir_ / "saved");
  const fs::path seg = published / kSegmentDir;
  const BundlePaths kept = typed_paths(seg, "Track", "n");
  EXPECT_EQ(read_text(kept.keys), read_text(typed_paths(live, "Track", "n").keys));
  EXPECT_FALSE(fs::exists(typed_paths(seg, "Track", "gone").meta)) << "a withdrawn index stays behind";
  EXPECT_FALSE(fs::exists(seg / "notes.txt"));
  const DiskGraph loaded = load(dir_ / "saved");
  ASSERT_EQ(loaded.segments().size(), 1u);
  const auto& ranges = loaded.segments()[0].indexed_prop_ranges;
  // One entry, for the index that was carried over.
  ASSERT_EQ(ranges.size(), 1u);
  // The manifest holds the FNV-1a hashes of the node type and the property, not their names.
  EXPECT_EQ(std::get<0>(ranges[0]), fnv1a64("Track"));
  EXPECT_EQ(std::get<1>(ranges[0]), fnv1a64("n"));
}

TEST_F(DiskDirPersist, RefusesIncompleteBundlesAndItsOwnSnapshot) {
  build_bundle(graph_.live_dir(), "Track", "n");
  // Fresh, so the refresh before the save leaves the damaged bundle as it is.
  graph_.property_index_state().index_freshness.reset_typed({"Track", "n"}, graph_.node_slot_bound());
  const BundlePaths paths = typed_paths(graph_.live_dir(), "Track", "n");
  // With only the keys file gone the bundle is partial, and the save must fail instead of leaving
  // the index out.
  fs::remove(paths.keys);
  const auto incomplete = graph_.save_to_dir(dir_ / "elsewhere");
  ASSERT_FALSE(incomplete);
  EXPECT_EQ(incomplete.error().message(), "invalid property index: typed v2 bundle is incomplete");
  // Clears the rest of the bundle, so the next save meets no index at all and succeeds.
  for (const fs::path& path : {paths.meta, paths.offsets, paths.ids}) fs::remove(path);

  const fs::path published = publish(graph_, dir_ / "saved");
  DiskGraph loaded = load(dir_ / "saved");
  const std::string before = read_text(published / kMetaFile);
  // The target is the folder this graph was loaded from. The metadata text is compared afterwards
  // to show that the refusal came before it was rewritten.
  const auto own = loaded.save_to_dir(published);
  ASSERT_FALSE(own);
  EXPECT_TRUE(io::has_kind(own.error(), io::IoKind::InvalidInput));
  EXPECT_NE(own.error().message().find("own snapshot"), std::string::npos) << own.error().message();
  EXPECT_EQ(read_text(published / kMetaFile), before);
}

TEST_F(DiskDirPersist, FinishingAGenerationMovesTheGraphOntoIt) {
  const StorageView before = storage_view(graph_);
  const fs::path published = publish(graph_, dir_ / "saved");
  ASSERT_TRUE(graph_.finish_generation(dir_ / "saved", published));
  EXPECT_EQ(graph_.data_dir(), published / kSegmentDir);
  EXPECT_EQ(graph_.root_dir(), dir_ / "saved");
  // Once the graph stands on the published files, it holds neither a lease nor a workspace.
  EXPECT_EQ(graph_.lease(), nullptr);
  EXPECT_EQ(graph_.workspace(), nullptr);
  EXPECT_TRUE(graph_.tombstones().empty());
  EXPECT_EQ(storage_view(graph_), before);
  // The offsets must be backed by a file, and by the published one; equal contents alone would not
  // show that the arrays were switched over.
  ASSERT_NE(graph_.out_offsets().file_path(), nullptr);
  EXPECT_EQ(*graph_.out_offsets().file_path(), published / kSegmentDir / "out_offsets.bin");
}

TEST_F(DiskDirPersist, FailedActivationLeavesTheGraphOnItsOldArrays) {
  const StorageView before = storage_view(graph_);
  const fs::path old_data = graph_.data_dir();
  const fs::path published = publish(graph_, dir_ / "saved");
  // 15 bytes cannot hold even one 16-byte slot. The file is damaged after publishing, so the
  // failure arises in finish_generation and not in the save.
  write_text(published / kSegmentDir / "node_slots.bin", std::string(15, 'x'));
  const auto finished = graph_.finish_generation(dir_ / "saved", published);
  ASSERT_FALSE(finished);
  EXPECT_TRUE(io::has_kind(finished.error(), io::IoKind::InvalidData));
  EXPECT_EQ(graph_.data_dir(), old_data);
  // Lease, tombstones, folder and contents are all checked, since a switch that stopped halfway
  // could leave some of them changed.
  EXPECT_NE(graph_.lease(), nullptr);
  EXPECT_TRUE(graph_.tombstones().contains(2));
  EXPECT_EQ(storage_view(graph_), before);
}

TEST_F(DiskDirPersist, SymlinkedSegmentFolderIsNeverRead) {
  const fs::path published = publish(graph_, dir_ / "saved");
  fs::copy(published / kSegmentDir, dir_ / "planted");
  // The link has the name a second segment would have, beside seg_000, and points to a full copy
  // of a segment, so a load that followed it would find readable files.
  fs::create_directory_symlink(dir_ / "planted", published / "seg_001");
  const DiskGraph loaded = load(dir_ / "saved");
  EXPECT_EQ(loaded.data_dir(), published / kSegmentDir) << "one segment: the link is not a segment";
  EXPECT_EQ(loaded.node_slot_bound(), graph_.node_slot_bound());
}

TEST_F(DiskDirPersist, SnapshotInAReadOnlyDirectoryOpens) {
  const StorageView before = storage_view(graph_);
  publish(graph_, dir_ / "saved");
  // The opener has read permission only: files and folders lose every write bit, and a root
  // test drops to an unprivileged user so the permissions hold.
  fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  // Collected before any permission changes, and used again at the end to undo them.
  std::vector<fs::path> entries{dir_ / "saved"};
  for (const auto& entry : fs::recursive_directory_iterator(dir_ / "saved")) entries.push_back(entry.path());
  for (const fs::path& path : entries) {
    // fs::permissions follows links by default and would change the target instead of the link.
    if (fs::is_symlink(fs::symlink_status(path))) continue;
    // Folders keep the execute bit, which is needed to enter them; files are left with read only.
    const bool folder = fs::is_directory(path);
    fs::permissions(path, folder ? fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec
                                 : fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  // The outcome comes back as an exit status, so each stage has its own code: 4 for resolving, 5
  // for loading, 6 for contents that differ and 0 for success.
  const int status = ::common::testing::exit_status_unprivileged([&] {
    auto resolved = resolve_snapshot(dir_ / "saved");
    if (!resolved) return 4;
    auto loaded = DiskGraph::load_from_dir(resolved->load_dir);
    if (!loaded) return 5;
    return storage_view(*loaded) == before ? 0 : 6;
  });
  EXPECT_EQ(status, 0);
  // Adds the owner's bits back, since entries cannot be deleted from a folder that lacks write
  // permission.
  for (const fs::path& path : entries) fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

TEST_F(DiskDirPersist, LoadTimingLinesFollowTheVariable) {
  publish(graph_, dir_ / "saved");
  // Resolved before the capture starts, so only what the load prints is examined.
  const fs::path snapshot = resolve_snapshot(dir_ / "saved")->load_dir;
  {
    const ScopedEnv timing("OMBREL_LOAD_TIMING", "");
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(DiskGraph::load_from_dir(snapshot));
    const std::string lines = ::testing::internal::GetCapturedStderr();
    std::vector<std::string> stages;
    for (std::size_t at = lines.find("stage="); at != std::string::npos; at = lines.find("stage=", at + 1)) {
      // "stage=" has 6 characters and the name runs up to the next space. For "stage=dg.meta_parse
      // " at 0 the space is at 19, and 19 - 0 - 6 = 13 characters are taken.
      stages.push_back(lines.substr(at + 6, lines.find(' ', at) - at - 6));
    }
    // Compared as a list, so the stages must appear in this order and once each.
    EXPECT_EQ(stages, (std::vector<std::string>{"dg.meta_parse", "dg.segment_csr", "dg.edge_properties",
                                                "dg.overflow_edges", "dg.segment_manifest"}));
  }
  // The variable set in the block above is out of scope by now; with it unset, the load must write
  // nothing to stderr.
  const ScopedEnv unset("OMBREL_LOAD_TIMING", nullptr);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(DiskGraph::load_from_dir(snapshot));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(DiskDirPersist, MetadataAndManifestMatchTheirExactText) {
  DiskGraph small = DiskGraph::new_at_path(dir_ / "small").value();
  ASSERT_TRUE(small.prepare_mutation());
  add_nodes(small, interner_, "Track", 3);
  // Leaves two nodes in three slots: node_count is 2, node_slots_len is 3 and slot 1 is listed as
  // free.
  ASSERT_TRUE(small.remove_node(1).has_value());
  ASSERT_TRUE(small.save_to_dir(dir_ / "out"));
  // The whole text is pinned, including key order, indentation and checksums, so a change in
  // format shows here. The graph has no edges, so the edge arrays are empty and their CRC-32C is
  // 0.
  EXPECT_EQ(read_text(dir_ / "out" / kMetaFile), R"({
  "serde_codec_version": 2,
  "node_count": 2,
  "node_slots_len": 3,
  "edge_count": 0,
  "next_edge_idx": 0,
  "out_offsets_len": 0,
  "out_edges_len": 0,
  "in_offsets_len": 0,
  "in_edges_len": 0,
  "edge_endpoints_len": 0,
  "free_node_slots": [
    1
  ],
  "free_edge_slots": [],
  "csr_sorted_by_type": false,
  "has_tombstones": true,
  "edge_properties_format": 2,
  "edge_properties_meta": {
    "offsets_len": 0,
    "heap_len": 0
  },
  "csr_layout_version": 1,
  "sealed_nodes_bound": 2,
  "array_crc32c": {
    "seg_000/edge_endpoints.bin": 0,
    "seg_000/in_edges.bin": 0,
    "seg_000/in_offsets.bin": 0,
    "seg_000/node_slots.bin": 2292286393,
    "seg_000/out_edges.bin": 0,
    "seg_000/out_offsets.bin": 0
  },
  "legacy_references": false
})");
  // Node types are written as the number of their interned key, so the expected text is put
  // together from that value.
  const std::string type = std::to_string(key("Track").value);
  EXPECT_EQ(read_text(dir_ / "out" / kManifestFile), R"({
  "segments": [
    {
      "segment_id": 0,
      "node_id_lo": 0,
      "node_id_hi": 2,
      "edge_count": 0,
      "conn_types": [],
      "node_type_counts": {
        ")" + type + R"(": 3
      },
      "indexed_prop_ranges": []
    }
  ]
})");
  SegmentManifest ranges;
  // Segment 4 starts at node 7 with nothing in it, so its lower and upper node bounds are both 7.
  SegmentSummary summary = SegmentSummary::create(4, 7);
  // JSON has no NaN, so this lower bound is expected as null in the text below.
  summary.indexed_prop_ranges.emplace_back(1, 2, NumericMinMax{std::nan(""), 2.5});
  summary.indexed_prop_ranges.emplace_back(3, 4, StringBloomPlaceholder{});
  // The summary is filled in before it is appended to the manifest.
  ranges.append(summary);
  EXPECT_EQ(manifest_json(ranges), R"({
  "segments": [
    {
      "segment_id": 4,
      "node_id_lo": 7,
      "node_id_hi": 7,
      "edge_count": 0,
      "conn_types": [],
      "node_type_counts": {},
      "indexed_prop_ranges": [
        [
          1,
          2,
          {
            "NumericMinMax": {
              "min": null,
              "max": 2.5
            }
          }
        ],
        [
          3,
          4,
          "StringBloomPlaceholder"
        ]
      ]
    }
  ]
})");
  // The same text goes through the reader, so writer and reader are checked against each other as
  // well as against the literal.
  write_text(dir_ / "m" / kManifestFile, manifest_json(ranges));
  const auto read_back = read_segment_summaries(dir_ / "m");
  ASSERT_EQ(read_back.size(), 1u);
  ASSERT_EQ(read_back[0].indexed_prop_ranges.size(), 2u);
  // get_if returns null for another alternative, which the assertion below catches before the
  // pointer is used.
  const auto* numeric = std::get_if<NumericMinMax>(&std::get<2>(read_back[0].indexed_prop_ranges[0]));
  ASSERT_NE(numeric, nullptr);
  // NaN is not equal to itself, so this bound needs isnan and could not be checked with EXPECT_EQ.
  EXPECT_TRUE(std::isnan(numeric->min)) << "a null bound reads back as NaN";
  EXPECT_EQ(numeric->max, 2.5);
  EXPECT_TRUE(std::holds_alternative<StringBloomPlaceholder>(std::get<2>(read_back[0].indexed_prop_ranges[1])));
}

}  // namespace
}  // namespace ombrel::graph::storage::disk
