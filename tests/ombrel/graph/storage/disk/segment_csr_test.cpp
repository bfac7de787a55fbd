#include "ombrel/graph/storage/disk/segment_csr.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../file_bytes.hpp"
#include "../temp_dir.hpp"
#include "ombrel/graph/io/io_error.hpp"
#include "ombrel/graph/storage/disk/disk_graph.hpp"
#include "ombrel/graph/storage/disk/overflow_file.hpp"
#include "ombrel/graph/storage/disk/segment_manifest.hpp"

namespace ombrel::graph::storage::disk {
namespace {

namespace fs = std::filesystem;
using storage::testing::TempDir;
using storage::testing::write_text;

template <class T>
std::string record_bytes(const std::vector<T>& records) {
  return std::string(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(T));
}

std::string zstd_of(const std::string& bytes) {
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 1));
  return out;
}

TEST(CsrArrayLoad, RequiredArraysFollowTheirForms) {
  struct Case {
    const char* name;
    std::string plain;   // empty: no plain file
    std::string packed;  // empty: no compressed file
    std::size_t len;
    std::vector<std::uint64_t> expected;
    const char* error;  // a fragment of the error, or nullptr
  };
  const std::string one_two = record_bytes<std::uint64_t>({1, 2});
  const std::string seven_eight_nine = record_bytes<std::uint64_t>({7, 8, 9});
  const std::vector<Case> cases = {
      {"plain", one_two, "", 2, {1, 2}, nullptr},
      {"plain wins over compressed", one_two, zstd_of(seven_eight_nine), 2, {1, 2}, nullptr},
      {"spare plain records stay spare", seven_eight_nine, "", 2, {7, 8}, nullptr},
      {"compressed only", "", zstd_of(seven_eight_nine), 3, {7, 8, 9}, nullptr},
      {"length 0 reads nothing", one_two, zstd_of(one_two), 0, {}, nullptr},
      {"plain too small, compressed not tried", one_two, zstd_of(seven_eight_nine), 3, {},
       "File too small: 16 bytes for 3 elements of size 8"},
      {"decompressed too small", "", zstd_of(one_two), 3, {}, "File too small: 16 bytes for 3 elements of size 8"},
      {"both forms missing", "", "", 2, {}, "disk graph array out_offsets is missing"},
      {"damaged compressed form", "", "not zstd", 2, {}, "zstd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (!c.plain.empty()) write_text(dir / "out_offsets.bin", c.plain);
    if (!c.packed.empty()) write_text(dir / "out_offsets.bin.zst", c.packed);
    const fs::path cache = dir / "cache";
    auto array = load_raw_or_zst<std::uint64_t>(dir / "out_offsets", c.len, cache);
    if (c.error != nullptr) {
      ASSERT_FALSE(array);
      EXPECT_NE(array.error().message().find(c.error), std::string::npos) << array.error().message();
      continue;
    }
    ASSERT_TRUE(array) << array.error().message();
    EXPECT_EQ(array->to_vec(), c.expected);
    EXPECT_EQ(fs::exists(cache / "out_offsets.bin"), c.plain.empty() && c.len > 0);
  }
}

TEST(CsrArrayLoad, InferredAndOptionalLengths) {
  TempDir dir;
  write_text(dir / "out_edges.bin", std::string(20, '\x01'));  // two whole records and 4 spare bytes
  write_text(dir / "node_slots.bin", std::string(15, '\x01'));
  write_text(dir / "in_edges.bin.zst", zstd_of(std::string(12, '\x02')));
  write_text(dir / "conn_type_index_types.bin.zst", zstd_of(record_bytes<std::uint64_t>({5})));
  const auto edges = load_with_inferred_len<CsrEdge>(dir / "out_edges", dir / "cache");
  ASSERT_TRUE(edges);
  EXPECT_EQ(edges->len(), 2u);
  const auto in_edges = load_with_inferred_len<CsrEdge>(dir / "in_edges", dir / "cache");
  ASSERT_TRUE(in_edges);
  EXPECT_EQ(in_edges->len(), 1u);
  const auto partial = load_with_inferred_len<DiskNodeSlot>(dir / "node_slots", dir / "cache");
  ASSERT_FALSE(partial) << "bytes that hold no whole record are damage, not an empty array";
  EXPECT_TRUE(io::has_kind(partial.error(), io::IoKind::InvalidData));
  const auto absent = load_with_inferred_len<CsrEdge>(dir / "missing", dir / "cache");
  ASSERT_TRUE(absent);
  EXPECT_TRUE(absent->empty());

  const auto compressed_only = load_raw_or_zst_optional<std::uint64_t>(dir / "conn_type_index_types");
  ASSERT_TRUE(compressed_only);
  EXPECT_TRUE(compressed_only->empty()) << "optional arrays are read plain only";
  fs::create_directories(dir / "peer_count_types.bin");
  EXPECT_FALSE(load_raw_or_zst_optional<std::uint64_t>(dir / "peer_count_types")) << "unreadable is not absent";
  write_text(dir / "peer_count_offsets.bin", "");
  const auto empty = load_raw_or_zst_optional<std::uint64_t>(dir / "peer_count_offsets");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(CsrArrayLoad, TwoProcessesOpenOneCompressedSnapshot) {
  TempDir dir;
  std::vector<std::uint64_t> values(4096);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = i * 3;
  write_text(dir / "out_offsets.bin.zst", zstd_of(record_bytes(values)));
  const auto load_and_check = [&]() {
    for (int round = 0; round < 20; ++round) {
      auto array = load_raw_or_zst<std::uint64_t>(dir / "out_offsets", values.size(), dir / "cache");
      if (!array || array->to_vec() != values) return false;
    }
    return true;
  };
  const pid_t child = ::fork();
  if (child == 0) ::_exit(load_and_check() ? 0 : 1);
  // Arrays mapped while the other process rewrites the cache keep their records.
  auto held = load_raw_or_zst<std::uint64_t>(dir / "out_offsets", values.size(), dir / "cache");
  ASSERT_TRUE(held);
  EXPECT_TRUE(load_and_check());
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(held->to_vec(), values);
}

// A segment's arrays from records.
SegmentCsr segment(std::uint32_t nodes, std::vector<std::uint64_t> out_offsets, std::vector<CsrEdge> out_edges,
                   std::uint32_t edge_records) {
  SegmentCsr csr;
  csr.node_slots = MmapOrVec<DiskNodeSlot>::from_vec(std::vector<DiskNodeSlot>(nodes, DiskNodeSlot{1, 0, 1}));
  csr.in_offsets = MmapOrVec<std::uint64_t>::from_vec(std::vector<std::uint64_t>(out_offsets.size(), 0));
  csr.out_offsets = MmapOrVec<std::uint64_t>::from_vec(std::move(out_offsets));
  csr.out_edges = MmapOrVec<CsrEdge>::from_vec(std::move(out_edges));
  csr.edge_endpoints = MmapOrVec<EdgeEndpoints>::from_vec(std::vector<EdgeEndpoints>(edge_records));
  return csr;
}

std::vector<std::vector<CsrEdge>> runs(const SegmentCsr& csr) {
  std::vector<std::vector<CsrEdge>> out;
  const auto offsets = csr.out_offsets.as_slice();
  for (std::size_t n = 0; n + 1 < offsets.size(); ++n) {
    out.emplace_back(csr.out_edges.as_slice().begin() + offsets[n], csr.out_edges.as_slice().begin() + offsets[n + 1]);
  }
  return out;
}

TEST(SegmentMerge, LocalAndGraphWideOffsetsRebaseEdges) {
  std::vector<SegmentCsr> local;
  local.push_back(segment(3, {0, 1, 2, 2}, {{1, 0}, {2, 1}}, 2));
  local.push_back(segment(2, {0, 0, 1}, {{0, 0}}, 1));
  const auto merged = merge_segments(local);
  ASSERT_TRUE(merged) << merged.error().message();
  EXPECT_EQ(runs(*merged), (std::vector<std::vector<CsrEdge>>{{{1, 0}}, {{2, 1}}, {}, {}, {{0, 2}}}));
  EXPECT_EQ(merged->edge_endpoints.len(), 3u);
  EXPECT_EQ(merged->node_slots.len(), 5u);

  std::vector<SegmentCsr> mixed;
  mixed.push_back(segment(3, {0, 1, 2, 2}, {{1, 0}, {2, 1}}, 2));
  // Graph-wide offsets covering nodes 0 to 3 only: node 4 gets nothing from this segment.
  mixed.push_back(segment(2, {0, 0, 1, 1, 2}, {{3, 0}, {1, 1}}, 2));
  const auto wide = merge_segments(mixed);
  ASSERT_TRUE(wide) << wide.error().message();
  EXPECT_EQ(runs(*wide), (std::vector<std::vector<CsrEdge>>{{{1, 0}}, {{2, 1}, {3, 2}}, {}, {{1, 3}}, {}}));
  EXPECT_EQ(wide->conn_type_index_types.len(), 0u);
  EXPECT_EQ(wide->conn_type_index_offsets.to_vec(), (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(wide->peer_count_offsets.to_vec(), (std::vector<std::uint64_t>{0}));
}

TEST(SegmentMerge, IndexesMergeByTypeAndPeer) {
  std::vector<SegmentCsr> segments;
  segments.push_back(segment(3, {0, 0, 0, 0}, {}, 0));
  segments.push_back(segment(2, {0, 0, 0}, {}, 0));
  segments[0].conn_type_index_types = MmapOrVec<std::uint64_t>::from_vec({9, 4});
  segments[0].conn_type_index_offsets = MmapOrVec<std::uint64_t>::from_vec({0, 1, 3});
  segments[0].conn_type_index_sources = MmapOrVec<std::uint32_t>::from_vec({2, 0, 1});
  segments[1].conn_type_index_types = MmapOrVec<std::uint64_t>::from_vec({4});
  segments[1].conn_type_index_offsets = MmapOrVec<std::uint64_t>::from_vec({0, 2});
  segments[1].conn_type_index_sources = MmapOrVec<std::uint32_t>::from_vec({0, 1});  // local rows of nodes 3, 4
  segments[0].peer_count_types = MmapOrVec<std::uint64_t>::from_vec({4});
  segments[0].peer_count_offsets = MmapOrVec<std::uint64_t>::from_vec({0, 2});
  segments[0].peer_count_entries = MmapOrVec<std::uint32_t>::from_vec({7, 3, 2, 0xFFFFFFF0u});
  segments[1].peer_count_types = MmapOrVec<std::uint64_t>::from_vec({4});
  segments[1].peer_count_offsets = MmapOrVec<std::uint64_t>::from_vec({0, 2});
  segments[1].peer_count_entries = MmapOrVec<std::uint32_t>::from_vec({7, 5, 2, 0x20});
  const auto merged = merge_segments(segments);
  ASSERT_TRUE(merged) << merged.error().message();
  EXPECT_EQ(merged->conn_type_index_types.to_vec(), (std::vector<std::uint64_t>{4, 9}));
  EXPECT_EQ(merged->conn_type_index_offsets.to_vec(), (std::vector<std::uint64_t>{0, 4, 5}));
  EXPECT_EQ(merged->conn_type_index_sources.to_vec(), (std::vector<std::uint32_t>{0, 1, 3, 4, 2}));
  EXPECT_EQ(merged->peer_count_types.to_vec(), (std::vector<std::uint64_t>{4}));
  EXPECT_EQ(merged->peer_count_offsets.to_vec(), (std::vector<std::uint64_t>{0, 2}));
  EXPECT_EQ(merged->peer_count_entries.to_vec(), (std::vector<std::uint32_t>{2, 0xFFFFFFFFu, 7, 8}));
}

TEST(SegmentMerge, DamagedSegmentsAreRefused) {
  struct Case {
    const char* name;
    std::vector<SegmentCsr> segments;
  };
  std::vector<Case> cases;
  cases.push_back({"offsets past the edges", {}});
  cases.back().segments.push_back(segment(1, {0, 5}, {{0, 0}}, 1));
  cases.back().segments.push_back(segment(1, {0, 0}, {}, 0));
  cases.push_back({"local offsets shorter than the nodes", {}});
  cases.back().segments.push_back(segment(3, {0, 0}, {}, 0));
  cases.back().segments.push_back(segment(1, {0, 0}, {}, 0));
  cases.push_back({"index types without offsets", {}});
  cases.back().segments.push_back(segment(1, {0, 0}, {}, 0));
  cases.back().segments.push_back(segment(1, {0, 0}, {}, 0));
  cases.back().segments[1].conn_type_index_types = MmapOrVec<std::uint64_t>::from_vec({4});
  cases.push_back({"histogram entries past the values", {}});
  cases.back().segments.push_back(segment(1, {0, 0}, {}, 0));
  cases.back().segments.push_back(segment(1, {0, 0}, {}, 0));
  cases.back().segments[0].peer_count_types = MmapOrVec<std::uint64_t>::from_vec({4});
  cases.back().segments[0].peer_count_offsets = MmapOrVec<std::uint64_t>::from_vec({0, 2});
  cases.back().segments[0].peer_count_entries = MmapOrVec<std::uint32_t>::from_vec({7, 3});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto merged = merge_segments(c.segments);
    ASSERT_FALSE(merged);
    EXPECT_TRUE(io::has_kind(merged.error(), io::IoKind::InvalidData)) << merged.error().message();
  }
}

TEST(SegmentMerge, TotalsAt2To32AreRefused) {
  // Sparse files give arrays of 2^32 - 1 records without touching their pages.
  TempDir dir;
  const auto sparse = [&](const char* name, std::uint64_t bytes) {
    const fs::path path = dir / name;
    std::ofstream(path, std::ios::binary).close();
    fs::resize_file(path, bytes);
    return path;
  };
  constexpr std::uint64_t kMost = 0xFFFFFFFFull;
  for (const bool slots : {true, false}) {
    SCOPED_TRACE(slots ? "node slots" : "edge records");
    std::vector<SegmentCsr> segments;
    segments.push_back(segment(slots ? 0 : 1, {0, 0}, {}, 0));
    segments.push_back(segment(1, {0, 0}, {}, 1));
    if (slots) {
      segments[0].node_slots = *MmapOrVec<DiskNodeSlot>::load_mapped(sparse("slots", kMost * 16), kMost);
      segments[0].out_offsets = MmapOrVec<std::uint64_t>();
      segments[0].in_offsets = MmapOrVec<std::uint64_t>();
    } else {
      segments[0].edge_endpoints = *MmapOrVec<EdgeEndpoints>::load_mapped(sparse("ends", kMost * 16), kMost);
    }
    const auto merged = merge_segments(segments);
    ASSERT_FALSE(merged);
    EXPECT_NE(merged.error().message().find("2^32"), std::string::npos) << merged.error().message();
  }
}

TEST(SegmentMerge, SegmentFoldersLoadMergedWithCachesApart) {
  TempDir dir;
  DiskGraphMeta meta;
  meta.csr_layout_version = 1;
  const auto write_segment = [&](const char* name, std::uint32_t nodes, const std::vector<std::uint64_t>& offsets,
                                 const std::vector<CsrEdge>& edges) {
    const fs::path seg = dir / name;
    write_text(seg / "node_slots.bin", record_bytes(std::vector<DiskNodeSlot>(nodes, DiskNodeSlot{1, 0, 1})));
    write_text(seg / "out_offsets.bin", record_bytes(offsets));
    write_text(seg / "in_offsets.bin", record_bytes(std::vector<std::uint64_t>(offsets.size(), 0)));
    // Both segments keep their edges compressed under the same file name.
    write_text(seg / "out_edges.bin.zst", zstd_of(record_bytes(edges)));
    write_text(seg / "edge_endpoints.bin", record_bytes(std::vector<EdgeEndpoints>(edges.size())));
  };
  write_segment("seg_000", 2, {0, 1, 2}, {{1, 0}, {0, 1}});
  write_segment("seg_001", 1, {0, 1}, {{0, 0}});
  const auto loaded = load_csr_for_layout(dir.path(), meta, dir / kZstCacheDir);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->first, dir / "seg_000");
  EXPECT_EQ(runs(loaded->second), (std::vector<std::vector<CsrEdge>>{{{1, 0}}, {{0, 1}}, {{0, 2}}}));

  // With one segment left its folder is the data directory and the metadata gives the lengths.
  fs::remove_all(dir / "seg_000");
  meta.node_slots_len = 1;
  meta.out_offsets_len = 2;
  meta.out_edges_len = 1;
  meta.edge_endpoints_len = 1;
  const auto single = load_csr_for_layout(dir.path(), meta, dir / kZstCacheDir);
  ASSERT_TRUE(single) << single.error().message();
  EXPECT_EQ(single->first, dir / "seg_001");
  EXPECT_EQ(single->second.in_offsets.len(), 0u) << "a length of 0 in the metadata reads nothing";
  EXPECT_EQ(single->second.out_edges.to_vec(), (std::vector<CsrEdge>{{0, 0}}));
}

TEST(SegmentDirs, EnumerationKeepsNumberedFoldersOnly) {
  TempDir dir;
  for (const char* name : {"seg_002", "seg_000", "seg_10", "seg_+3", "seg_x", "segment", "seg_", "seg_-1", "seg_1a",
                           "seg_4294967296"}) {
    fs::create_directories(dir / name);
  }
  write_text(dir / "seg_001", "a file");
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "seg_005");
  std::vector<std::pair<std::uint32_t, std::string>> found;
  for (const auto& [number, path] : enumerate_segment_dirs(dir.path())) found.emplace_back(number, path.filename());
  EXPECT_EQ(found, (std::vector<std::pair<std::uint32_t, std::string>>{
                       {0, "seg_000"}, {2, "seg_002"}, {3, "seg_+3"}, {10, "seg_10"}}));
  EXPECT_TRUE(enumerate_segment_dirs(dir / "missing").empty());
  EXPECT_EQ(segment_dir_name(7), "seg_007");
  EXPECT_EQ(segment_dir_name(1001), "seg_1001");
}

TEST(DiskGraphMetaReader, VersionsDefaultsAndForms) {
  const std::string body =
      R"("node_count": 1, "node_slots_len": 1, "edge_count": 0, "next_edge_idx": 0, "out_offsets_len": 0,
         "out_edges_len": 0, "in_offsets_len": 0, "in_edges_len": 0, "edge_endpoints_len": 0,
         "free_node_slots": [], "free_edge_slots": [])";
  const auto object = [&](std::string extra) { return "{" + body + extra + "}"; };
  const auto parsed = parse_disk_graph_meta(object(R"(, "serde_codec_version": 2, "unknown": [1])") + " \n\t");
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_TRUE(parsed->has_tombstones) << "an absent tombstone flag reads as set";
  EXPECT_FALSE(parsed->csr_sorted_by_type);
  EXPECT_EQ(parsed->csr_layout_version, 0);
  EXPECT_EQ(parsed->edge_properties_format, 0);
  const auto repeated = parse_disk_graph_meta(object(R"(, "node_count": 2)"));
  ASSERT_FALSE(repeated);
  EXPECT_NE(repeated.error().message().find("duplicate field `node_count`"), std::string::npos);
  EXPECT_FALSE(parse_disk_graph_meta(object("") + " {}")) << "a second value";
  const auto fifteen = parse_disk_graph_meta("[2, 1, 1, 0, 0, 0, 0, 0, 0, 0, [], [], true, false, 2]");
  ASSERT_TRUE(fifteen) << fifteen.error().message();
  EXPECT_EQ(fifteen->edge_properties_format, 2);
  EXPECT_TRUE(fifteen->csr_sorted_by_type);
  const auto eleven = parse_disk_graph_meta("[2, 1, 1, 0, 0, 0, 0, 0, 0, 0, []]");
  ASSERT_FALSE(eleven);
  EXPECT_NE(eleven.error().message().find("struct DiskGraphMeta with 19 elements"), std::string::npos)
      << eleven.error().message();
}

TEST(DiskGraphMetaReader, LoadRefusesOtherFormats) {
  struct Case {
    const char* versions;
    const char* error;
  };
  const std::vector<Case> cases = {
      {R"("edge_properties_format": 2)", "Unsupported pre-0.14 "},
      {R"("serde_codec_version": 1, "edge_properties_format": 2)", "Unsupported pre-0.14 "},
      {R"("serde_codec_version": 2, "edge_properties_format": 1)", "Unsupported pre-0.14 "},
      {R"("serde_codec_version": 2, "edge_properties_format": 3)", "unsupported edge property format 3"},
      {R"("serde_codec_version": 2, "edge_properties_format": 2, "csr_layout_version": 1)",
       "csr_layout_version=1 but no seg_NNN/ directory found under "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.versions);
    TempDir dir;
    write_text(dir / kMetaFile, std::string(R"({"node_count": 0, "node_slots_len": 0, "edge_count": 0,
        "next_edge_idx": 0, "out_offsets_len": 0, "out_edges_len": 0, "in_offsets_len": 0, "in_edges_len": 0,
        "edge_endpoints_len": 0, "free_node_slots": [], "free_edge_slots": [], )") + c.versions + "}");
    const auto loaded = DiskGraph::load_from_dir(dir.path());
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().message().starts_with(c.error)) << loaded.error().message();
  }
}

TEST(OverflowFile, RoundTripsAndRefusesTrailingBytes) {
  const OverflowMap out = {{3, {{4, 7}, {5, kNone}}}, {9, {}}};
  const OverflowMap in = {{4, {{3, 7}}}};
  auto packed = encode_overflow_file(out, in);
  ASSERT_TRUE(packed);
  const auto lists = decode_overflow_file(*packed);
  ASSERT_TRUE(lists) << lists.error().message();
  EXPECT_EQ(lists->outgoing, out);
  EXPECT_EQ(lists->incoming, in);
  // One node listed twice keeps the later list; one byte after the maps is refused.
  const auto decode_raw = [](const std::string& payload) {
    const std::string file = zstd_of(payload);
    return decode_overflow_file({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()});
  };
  const std::string twice = std::string("\x02\x01\x01\x02\x03\x01\x01\x05\x06", 9) + std::string("\x00", 1);
  const auto later = decode_raw(twice);
  ASSERT_TRUE(later) << later.error().message();
  EXPECT_EQ(later->outgoing, (OverflowMap{{1, {{5, 6}}}}));
  const auto trailing = decode_raw(twice + std::string(1, '\0'));
  ASSERT_FALSE(trailing);
  EXPECT_TRUE(io::has_kind(trailing.error(), io::IoKind::Other));
}

}  // namespace
}  // namespace ombrel::graph::storage::disk
