/*
 * Checks how a portable graph file protects its header and metadata head. A small graph is saved
 * once per test and handed on as bytes, which the tests flip, cut or edit and then load from
 * memory. While the check at the end of the file is in place, any changed bit in the header or
 * head must be refused. Once it is removed, the loader has to find the damage in the content
 * itself, so the edited files are built without the check and with a header that fits their new
 * head.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/graph_fixture.hpp"
#include "ombrel/graph/dir_graph/type_metadata.hpp"
#include "ombrel/graph/io/load_file.hpp"
#include "ombrel/graph/io/portable_load.hpp"
#include "ombrel/graph/io/portable_writer.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"
#include "ombrel/graph/storage/file_bytes.hpp"
#include "ombrel/graph/storage/temp_dir.hpp"
#include "test_data_dir.hpp"

namespace ombrel::graph::io {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using ByteVector = std::vector<std::uint8_t>;

// Twelve tracks by three artists, with column kinds, declared property kinds, a series and an
// embedding store, saved by this build.
ByteVector twelve_track_file() {
  storage::testing::TempDir dir;
  auto graph = std::make_shared<DirGraph>();
  std::vector<std::uint32_t> artists;
  for (int i = 0; i < 3; ++i) artists.push_back(dir_graph::testing::add_node(*graph, "Artist", Value::int64(100 + i)));
  auto store = std::make_shared<schema::EmbeddingStore>(schema::EmbeddingStore::with_metric(2, "cosine"));
  for (int i = 0; i < 12; ++i) {
    const auto track = dir_graph::testing::add_node(
        *graph, "Track", Value::int64(i), {{"bpm", Value::int64(90 + i)}, {"genre", Value::string(i % 2 ? "jazz" : "rock")}});
    // The remainder deals the twelve tracks out in turn, four to each artist.
    dir_graph::testing::add_edge(*graph, track, artists[static_cast<std::size_t>(i % 3)], "BY");
    EXPECT_TRUE(store->set_embedding(track, std::vector<float>{1.0f, static_cast<float>(i)}));
  }
  // Declared kinds are spelled "Int64", while the column kinds in the head are spelled "int64".
  // The damage cases below rely on this to edit one without touching the other.
  dir_graph::upsert_node_type_metadata(*graph, "Track", {{"bpm", "Int64"}, {"genre", "String"}});
  graph->embeddings[{"Track", "vec"}] = store;
  // One series with an empty "plays" channel is enough to give the file a timeseries section,
  // which a damage case below needs.
  graph->node_timeseries[artists[0]] = schema::NodeTimeseries{{}, {{"plays", {}}}};
  EXPECT_TRUE(save_graph_with(graph, dir / "g.omb"));
  return storage::testing::read_bytes(dir / "g.omb");
}

// The container format is recognised first, and its error is returned before any loading starts.
// Damage to the header can therefore be refused at either step.
std::expected<SharedGraph, IoError> load_bytes(const ByteVector& bytes) {
  auto label = portable_container_format(bytes, "'g.omb'");
  if (!label) return std::unexpected(std::move(label.error()));
  return load_portable_container(Bytes(bytes), *label, {});
}

std::uint32_t head_size(const ByteVector& file) {
  std::uint32_t size = 0;
  // The head's length is the four bytes at offset 9, so the file must have at least 13. Copying
  // them avoids an unaligned read and takes them in the machine's own byte order.
  std::memcpy(&size, file.data() + 9, 4);
  return size;
}

// The file as an older writer leaves it: no check after the last section.
ByteVector without_check(ByteVector file) {
  // The parameter is a copy, so the caller's file keeps its check. The file must be at least
  // kHeadCheckSize bytes long, or the range would begin before the vector does.
  file.erase(file.end() - static_cast<std::ptrdiff_t>(kHeadCheckSize), file.end());
  return file;
}

// A file without the check whose head text had `from` replaced by `to` once, its length kept
// in the header.
ByteVector with_head_edit(const ByteVector& file, const std::string& from, const std::string& to) {
  // The check has to go first: it would no longer match the edited head, and the load would be
  // refused before the edit itself was looked at.
  const ByteVector old = without_check(file);
  std::string head(old.begin() + kHeaderSize, old.begin() + kHeaderSize + head_size(old));
  const auto at = head.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) head.replace(at, from.size(), to);
  // The edit can change the head's length. The sections begin right behind the head, so a header
  // with the old length would make the loader look for them in the wrong place.
  ByteVector edited = encode_container_header(static_cast<std::uint32_t>(head.size()));
  edited.insert(edited.end(), head.begin(), head.end());
  edited.insert(edited.end(), old.begin() + kHeaderSize + head_size(old), old.end());
  return edited;
}

TEST(HeadCheck, EveryBitFlipOfTheHeaderAndTheHeadIsRefused) {
  const ByteVector file = twelve_track_file();
  // The untouched file must load, or the refusals below would prove nothing about the flips.
  ASSERT_TRUE(load_bytes(file).has_value());
  std::vector<std::size_t> loaded;
  const std::size_t covered = kHeaderSize + head_size(file);
  for (std::size_t bit = 0; bit < covered * 8; ++bit) {
    ByteVector flipped = file;
    // Bit 21, for example, is bit 5 of byte 2, as 21 / 8 = 2 and 21 % 8 = 5. A fresh copy is made
    // for each round, so exactly one bit is wrong at a time.
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    if (load_bytes(flipped)) loaded.push_back(bit);
  }
  // The message is evaluated on failure alone, when the list has at least one entry, so front() is
  // not reached on an empty vector.
  EXPECT_TRUE(loaded.empty()) << loaded.size() << " of " << covered * 8 << " flipped bits loaded, the first at bit "
                              << loaded.front();

  ByteVector flipped = file;
  // This flip lies past the header and inside the head, so the file is still recognised and the
  // refusal comes from comparing the checksum.
  flipped[kHeaderSize + 20] ^= 0x01;
  const auto refused = load_bytes(flipped);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message().starts_with(
      "the metadata head of this .omb file is corrupt — it does not match the CRC-32C recorded when the file was "
      "written (recorded 0x"))
      << refused.error().message();
}

// Files written without the check load as before: the previous writer's sample file, and this
// build's file with its check cut off.
TEST(HeadCheck, FilesWithoutTheCheckStillLoad) {
  const auto previous = load_file_with(std::filesystem::path(CADENTIA_TEST_DATA_DIR) / "ombrel/sample-without-head-check.omb", {});
  ASSERT_TRUE(previous.has_value()) << previous.error().message();
  EXPECT_EQ((*previous)->backend.node_count(), 8u);
  EXPECT_EQ((*previous)->embeddings.size(), 1u);

  const auto cut = load_bytes(without_check(twelve_track_file()));
  ASSERT_TRUE(cut.has_value()) << cut.error().message();
  // Twelve tracks and three artists make 15 nodes.
  EXPECT_EQ((*cut)->backend.node_count(), 15u);
  EXPECT_EQ((*cut)->embeddings.size(), 1u);
  EXPECT_EQ((*cut)->node_timeseries.size(), 1u);
}

// Damage a file without the check can carry, each refused as InvalidData with what it is.
TEST(HeadCheck, DamageOfFilesWithoutTheCheckIsRefused) {
  const ByteVector file = twelve_track_file();
  const auto appended = [&](ByteVector bytes) {
    bytes.push_back(0);
    return bytes;
  };
  // In the case of the lost size, the edit turns "timeseries_compressed_size":N into
  // "timeseries_compressed_size":0,"x":N. The size now reads 0, the old number ends up under an
  // unknown key, and the digest is left without a declared section.
  const struct {
    const char* name;
    ByteVector bytes;
    std::string message;
  } cases[] = {
      {"a byte after the last section", appended(without_check(file)),
       "this .omb file has 1 bytes after its last section. Restore the file from a backup or rebuild the graph from "
       "its source."},
      {"the check's tag damaged", [&] {
         ByteVector bytes = file;
         // The tag starts the check, kHeadCheckSize bytes before the end. With it damaged, the
         // check is not recognised, and its 12 bytes count as data left over after the last
         // section.
         bytes[bytes.size() - kHeadCheckSize] ^= 0x01;
         return bytes;
       }(),
       "this .omb file has 12 bytes after its last section."},
      {"a digest for a section the head does not declare", with_head_edit(file, R"("section_digests":{)", R"("section_digests":{"text_index":7,)"),
       "the head of this .omb file records a digest for a 'text_index' section it does not declare."},
      {"an optional section's size lost", with_head_edit(file, R"("timeseries_compressed_size":)", R"("timeseries_compressed_size":0,"x":)"),
       "the head of this .omb file records a digest for a 'timeseries' section it does not declare."},
      {"an unknown property kind", with_head_edit(file, R"("bpm":"Int64")", R"("bpm":"Float66")"),
       "v6 metadata gives property 'bpm' of 'Track' the unknown kind 'Float66'"},
      {"an unknown column kind", with_head_edit(file, R"("bpm":"int64")", R"("bpm":"float66")"),
       "v6 metadata gives column 'bpm' of 'Track' the unknown kind 'float66'"},
  };
  for (const auto& c : cases) {
    const auto loaded = load_bytes(c.bytes);
    ASSERT_FALSE(loaded.has_value()) << c.name;
    EXPECT_TRUE(has_kind(loaded.error(), IoKind::InvalidData)) << c.name;
    // Comparing the start is enough, as some of the expected texts are just the beginning of a
    // longer message.
    EXPECT_TRUE(loaded.error().message().starts_with(c.message)) << c.name << ": " << loaded.error().message();
  }
}

}  // namespace
}  // namespace ombrel::graph::io
