/*
 * Damages a saved disk graph on purpose and checks that loading refuses it with a message naming
 * the file, the position and the values. Each test publishes a snapshot through a generation
 * transaction, then rewrites its metadata or one array file and loads the directory again. Two
 * guards are told apart: recorded checksums, and the structural checks of counts and offsets. To
 * reach the offset check a test erases the recorded checksums first. Cases share one snapshot, so
 * the sound bytes must be put back or copied afresh for each.
 */
#include "ombrel/graph/storage/disk/array_checks.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "disk_fixture.hpp"
#include "ombrel/graph/io/io_error.hpp"
#include "ombrel/graph/io/portable_container.hpp"
#include "ombrel/graph/storage/disk/disk_graph_meta.hpp"
#include "ombrel/graph/storage/disk/generation.hpp"
#include "ombrel/graph/storage/disk/pending_checks.hpp"
#include "ombrel/graph/storage/file_bytes.hpp"

namespace ombrel::graph::storage::disk {
namespace {

namespace fs = std::filesystem;
using storage::testing::read_bytes;
using storage::testing::read_text;
using storage::testing::write_bytes;
using storage::testing::write_text;
using namespace testing;

// GoogleTest builds a new fixture for each test, with its own directory, so damage done to one
// test's snapshot cannot reach the other tests.
class DiskArrayChecks : public ::testing::Test {
 protected:
  // Saves into the transaction's stage directory and then publishes it. Publishing consumes the
  // transaction and returns the snapshot's final path, so the paths used by the tests come from
  // that result and not from the stage directory.
  void SetUp() override {
    for (const char* name : {"Track", "n"}) ASSERT_TRUE(interner_.get_or_intern(name));
    add_nodes(graph_, interner_, "Track", 5);
    add_ten_edges_two_deleted(graph_);
    auto txn = GenerationTxn::begin(dir_ / "saved");
    ASSERT_TRUE(txn);
    ASSERT_TRUE(graph_.save_to_dir(txn->stage_dir));
    write_text(txn->stage_dir / kSnapshotMetadataFile, "{}");
    auto published = std::move(*txn).publish();
    ASSERT_TRUE(published);
    snapshot_ = *published;
    seg_ = snapshot_ / kSegmentDir;
  }

  // Rewrites the metadata through ordered_json, which keeps the keys in file order, so that
  // nothing but the edited entry changes its value or place.
  void edit_meta(const std::function<void(nlohmann::ordered_json&)>& edit) {
    auto meta = nlohmann::ordered_json::parse(read_text(snapshot_ / kMetaFile));
    edit(meta);
    write_text(snapshot_ / kMetaFile, meta.dump(2));
  }

  // Rewrites one array file whole. The checksum recorded in the metadata is left as it was, so a
  // changed byte also makes the file disagree with its record unless the record is erased.
  void edit_array(const char* name, const std::function<void(std::vector<std::uint8_t>&)>& edit) {
    auto bytes = read_bytes(seg_ / name);
    edit(bytes);
    write_bytes(seg_ / name, bytes);
  }

  // Must stay above graph_: members are initialised in declaration order and graph_ is made from
  // this directory. It is also destroyed after the graph that uses it.
  TempDir dir_;
  StringInterner interner_;
  DiskGraph graph_ = new_graph(dir_);
  fs::path snapshot_;
  fs::path seg_;
};

// Writes v as eight little-endian bytes. The position is in bytes, so offset i of an array lies at
// 8 * i; 1000 (0x3E8) becomes E8 03 and six zeros. There is no bounds check: at + 8 must not
// exceed the size.
void put_u64(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The recorded sums are compared with sums computed afresh from the saved files. Looking up two
// known arrays as well keeps the comparison from passing on two empty maps.
TEST_F(DiskArrayChecks, ASaveRecordsEveryArrayChecksumAndTheSnapshotLoads) {
  auto meta = read_disk_graph_meta(snapshot_);
  ASSERT_TRUE(meta);
  auto sums = array_checksums(snapshot_, seg_);
  ASSERT_TRUE(sums);
  EXPECT_EQ(meta->array_crc32c, *sums);
  EXPECT_TRUE(meta->array_crc32c.contains("seg_000/edge_endpoints.bin"));
  EXPECT_TRUE(meta->array_crc32c.contains("seg_000/node_slots.bin"));
  auto loaded = DiskGraph::load_from_dir(snapshot_);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->edge_count(), graph_.edge_count());
}

// Runs each damage against the same snapshot: keep the bytes, damage, load, compare the whole
// message, restore. The count cases edit only the metadata, so the arrays still match their
// checksums and the refusal has to come from the counts.
TEST_F(DiskArrayChecks, DamagedCountsOffsetsAndRecordsAreRefusedNamingTheirFile) {
  const std::string slots = (seg_ / "node_slots.bin").string();
  const std::string ends = (seg_ / "edge_endpoints.bin").string();
  const std::string out = (seg_ / "out_offsets.bin").string();
  const std::string in = (seg_ / "in_offsets.bin").string();
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string error;  // empty: the endpoint array's checksum mismatch
    bool unrecorded = false;  // as a snapshot saved before checksums were recorded
  };
  // The slots file has 5 records in 80 bytes, 16 each, so 6 records need 96 and are refused. For
  // 2^62 records the product would be 2^66, which wraps to 0 in 64 bits; that case fails if the
  // size is found by a plain multiplication. Offsets are edited at byte 8 * index, so 8 * 5 is the
  // last of the six in-offsets.
  const Case cases[] = {
      {"edge count past the endpoint records", [&] { edit_meta([](auto& m) { m["edge_count"] = 1'500'007; }); },
       fmt::format("disk graph metadata counts 1500007 edges, but {} holds only 10 records", ends)},
      {"node count past the slots", [&] { edit_meta([](auto& m) { m["node_count"] = 4294967295u; }); },
       fmt::format("disk graph metadata counts 4294967295 nodes, but {} holds only 5 records", slots)},
      {"slot count past the file", [&] { edit_meta([](auto& m) { m["node_slots_len"] = 6; }); },
       fmt::format("disk graph metadata counts 6 records in {}, but the file holds 80 bytes", slots)},
      {"huge slot count", [&] { edit_meta([](auto& m) { m["node_slots_len"] = std::uint64_t{1} << 62; }); },
       fmt::format("disk graph metadata counts {} records in {}, but the file holds 80 bytes", std::uint64_t{1} << 62,
                   slots)},
      {"offset past the edges", [&] { edit_array("out_offsets.bin", [](auto& b) { put_u64(b, 8 * 2, 1000); }); },
       fmt::format("disk graph array {} is damaged: offset 2 is 1000, past its end (the edge list holds 9 entries)",
                   out),
       true},
      {"decreasing offset", [&] { edit_array("in_offsets.bin", [](auto& b) { put_u64(b, 8 * 5, 0); }); },
       fmt::format("disk graph array {} is damaged: offset 5 is 0, below the offset before it (7) (the edge list "
                   "holds 9 entries)",
                   in),
       true},
      {"one flipped bit in an endpoint record", [&] { edit_array("edge_endpoints.bin", [](auto& b) { b[16] ^= 1; }); },
       ""},
  };
  // All files that a case may touch are read before the damage and written back at the end of the
  // round. A failing ASSERT returns before the restore, which is harmless because it ends the test
  // too.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto meta = read_text(snapshot_ / kMetaFile);
    const auto endpoints = read_bytes(seg_ / "edge_endpoints.bin");
    const auto out_offsets = read_bytes(seg_ / "out_offsets.bin");
    const auto in_offsets = read_bytes(seg_ / "in_offsets.bin");
    c.damage();
    // With the records erased, the checksum cannot refuse the edited offsets, so the expected
    // message can only come from the offset check.
    if (c.unrecorded) edit_meta([](auto& m) { m.erase(kArrayChecksumsKey); });
    auto loaded = DiskGraph::load_from_dir(snapshot_);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_TRUE(io::has_kind(loaded.error(), io::IoKind::InvalidData));
    if (c.error.empty()) {
      // The expected text is built from the damaged file's actual sum and the recorded one, since
      // neither is a constant here. The number is copied out before the temporary metadata object
      // ends.
      const auto recorded = read_disk_graph_meta(snapshot_)->array_crc32c.at("seg_000/edge_endpoints.bin");
      auto sums = array_checksums(snapshot_, seg_);
      EXPECT_EQ(loaded.error().message(),
                fmt::format("disk graph array {} is damaged: its CRC-32C is {:08x}, but {:08x} was recorded when it "
                            "was saved",
                            ends, sums->at("seg_000/edge_endpoints.bin"), recorded));
    } else {
      EXPECT_EQ(loaded.error().message(), c.error);
    }
    write_text(snapshot_ / kMetaFile, meta);
    write_bytes(seg_ / "edge_endpoints.bin", endpoints);
    write_bytes(seg_ / "out_offsets.bin", out_offsets);
    write_bytes(seg_ / "in_offsets.bin", in_offsets);
  }
  EXPECT_TRUE(DiskGraph::load_from_dir(snapshot_)) << "every damage was undone";
}

// Goes from a sound compressed array, which loads, to a damaged one, which is refused, and then
// drops the checksums. The damaged array is still in place for the last two loads: a flipped
// endpoint bit goes unnoticed once there is no sum to compare.
TEST_F(DiskArrayChecks, ChecksumsCoverPackedArraysAndSnapshotsWithoutThemStillLoad) {
  // An array kept only compressed is checked in its decompressed form.
  const auto raw = read_bytes(seg_ / "edge_endpoints.bin");
  auto damaged = raw;
  damaged[20] ^= 0x10;
  // The plain file has to go, so that the compressed one is the only form the loader can find.
  fs::remove(seg_ / "edge_endpoints.bin");
  write_bytes(seg_ / "edge_endpoints.bin.zst", io::zstd_compress(raw).value());
  EXPECT_TRUE(DiskGraph::load_from_dir(snapshot_));
  write_bytes(seg_ / "edge_endpoints.bin.zst", io::zstd_compress(damaged).value());
  auto refused = DiskGraph::load_from_dir(snapshot_);
  ASSERT_FALSE(refused.has_value());
  // Only the start is compared, because the sum of the damaged bytes is not spelled out here. The
  // message gives the uncompressed path, although the test wrote only the .zst file.
  EXPECT_TRUE(refused.error().message().starts_with(
      fmt::format("disk graph array {} is damaged: its CRC-32C is ", (seg_ / "edge_endpoints.bin").string())));

  edit_meta([](auto& m) { m.erase(kArrayChecksumsKey); });
  EXPECT_TRUE(DiskGraph::load_from_dir(snapshot_)) << "nothing recorded, nothing to compare";
  EXPECT_TRUE(DiskGraph::load_from_dir(snapshot_, ArrayChecks::kSkip));
}

// Offsets are judged in blocks (of 2048): a fault is named exactly wherever it falls, at a
// block's first or last offset, inside one, across a block boundary or at the very last offset,
// checked in place and beside the load.
TEST(DiskOffsetsCheck, AnOffsetFaultIsNamedExactlyWhereverItFalls) {
  // That is 4101 nodes and 4102 offsets: blocks 0 to 2047 and 2048 to 4095, then the rest from
  // 4096 to 4101.
  constexpr std::uint32_t kNodes = 2 * 2048 + 5;  // kNodes + 1 offsets: two whole blocks and six more
  TempDir dir;
  StringInterner interner;
  for (const char* name : {"Track", "n"}) ASSERT_TRUE(interner.get_or_intern(name));
  DiskGraph graph = new_graph(dir);
  add_nodes(graph, interner, "Track", kNodes);
  graph.set_deferred_bulk(true);
  // A ring gives each node exactly one outgoing edge, so offset i has the value i. The expected
  // "offset before it" in a case is therefore just its index less one.
  for (std::uint32_t i = 0; i < kNodes; ++i) ASSERT_TRUE(graph.add_edge(i, (i + 1) % kNodes, edge_of("A")));
  ASSERT_TRUE(graph.build_csr_from_pending());
  auto txn = GenerationTxn::begin(dir / "saved");
  ASSERT_TRUE(txn);
  ASSERT_TRUE(graph.save_to_dir(txn->stage_dir));
  write_text(txn->stage_dir / kSnapshotMetadataFile, "{}");
  auto snapshot = std::move(*txn).publish();
  ASSERT_TRUE(snapshot);
  auto meta = nlohmann::ordered_json::parse(read_text(*snapshot / kMetaFile));
  meta.erase(kArrayChecksumsKey);  // the offsets check, not the checksums, is to refuse them
  write_text(*snapshot / kMetaFile, meta.dump(2));
  const fs::path file = *snapshot / kSegmentDir / "out_offsets.bin";
  const std::vector<std::uint8_t> sound = read_bytes(file);
  ASSERT_EQ(sound.size(), 8 * (kNodes + 1));
  // Reads an offset in the host's byte order, as the memcpy that plants the faults writes it.
  const auto offset_at = [&](std::size_t i) {
    std::uint64_t v = 0;
    std::memcpy(&v, sound.data() + 8 * i, 8);
    return v;
  };
  // Confirms the pattern that the expected messages rest on before anything is damaged.
  ASSERT_EQ(offset_at(2047), 2047u) << "node i's one edge starts at offset i";
  ASSERT_EQ(offset_at(kNodes), kNodes);

  const std::string past = "past its end";
  const auto below = [](std::uint64_t before) { return fmt::format("below the offset before it ({})", before); };
  // Here the position is an index into the offsets, not a byte position as in put_u64.
  struct Fault {
    std::size_t at;
    std::uint64_t value;
  };
  // The planted faults and the one to be named are separate, since with two faults only the
  // earlier may be reported.
  struct Case {
    const char* name;
    std::vector<Fault> faults;
    Fault named;
    std::string reason;
  };
  // The value kNodes + 1 is the smallest one past the end, as an offset may equal the edge count.
  // A too large offset also makes its successor a decrease: with 4102 at 4095, the 4096 that
  // follows is below it, yet 4095 must be named. The two-fault case plants 3500 before 3001, so
  // the order of planting cannot decide the answer.
  const Case cases[] = {
      {"the first block's first offset", {{0, kNodes + 1}}, {0, kNodes + 1}, past},
      {"a block's last offset", {{2047, 0}}, {2047, 0}, below(2046)},
      {"the next block's first offset, below the last of the block before", {{2048, 5}}, {2048, 5}, below(2047)},
      {"inside a block", {{3001, kNodes + 7}}, {3001, kNodes + 7}, past},
      {"the earlier of two in one block", {{3500, 9}, {3001, 2}}, {3001, 2}, below(3000)},
      {"the last offset of the last whole block", {{4095, kNodes + 1}}, {4095, kNodes + 1}, past},
      {"the very last offset", {{kNodes, 3}}, {kNodes, 3}, below(kNodes - 1)},
      {"the very last offset, past the edges", {{kNodes, kNodes + 1}}, {kNodes, kNodes + 1}, past},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the sound bytes, so faults do not pile up.
    std::vector<std::uint8_t> damaged = sound;
    for (const Fault& fault : c.faults) std::memcpy(damaged.data() + 8 * fault.at, &fault.value, 8);
    write_bytes(file, damaged);
    const std::string refusal =
        fmt::format("disk graph array {} is damaged: offset {} is {}, {} (the edge list holds {} entries)",
                    file.string(), c.named.at, c.named.value, c.reason, kNodes);
    const auto in_place = DiskGraph::load_from_dir(*snapshot);
    ASSERT_FALSE(in_place.has_value());
    EXPECT_EQ(in_place.error().message(), refusal);
    PendingChecks pending;
    // Given a PendingChecks, the load itself succeeds despite the damage and the refusal comes
    // from finish(), with the same message. A caller must therefore call finish() before relying
    // on the graph.
    const auto beside = DiskGraph::load_from_dir(*snapshot, ArrayChecks::kVerify, &pending);
    const auto finished = pending.finish();
    ASSERT_TRUE(beside.has_value()) << beside.error().message();
    ASSERT_FALSE(finished.has_value());
    EXPECT_EQ(finished.error().message(), refusal);
  }
  // With the sound bytes back the load succeeds, so the refusals came from the planted offsets and
  // not from the erased checksums.
  write_bytes(file, sound);
  const auto loaded = DiskGraph::load_from_dir(*snapshot);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_EQ(loaded->edge_count(), kNodes);
}

}  // namespace
}  // namespace ombrel::graph::storage::disk
