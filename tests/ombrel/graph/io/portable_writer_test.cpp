/*
 * Saves small graphs with save_graph_with and checks what lands on disk: the header, the JSON
 * head, the compressed sections, the closing head check, and which files are left in the folder.
 * Tests of the layout read the bytes back in a fixed order, header, then head, then sections
 * through a SectionCursor, because the head holds the sizes and digests the cursor needs. Others
 * load the file back, or make a save fail and look at the error and the old target. Each test that
 * saves has its own TempDir, so a folder listing shows that test's files alone.
 */
#include "ombrel/graph/io/portable_writer.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "common/hash/crc32c.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/graph_fixture.hpp"
#include "ombrel/graph/io/file_metadata.hpp"
#include "ombrel/graph/io/load_file.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"
#include "ombrel/graph/io/portable_container.hpp"
#include "ombrel/graph/io/topology_codec.hpp"
#include "ombrel/graph/storage/column_store/packed_columns.hpp"
#include "ombrel/graph/storage/temp_dir.hpp"
#include "ombrel/graph/storage/file_bytes.hpp"

namespace ombrel::graph::io {
namespace {

namespace fs = std::filesystem;
using storage::testing::read_bytes;
using datatypes::Value;
using dir_graph::DirGraph;
using dir_graph::testing::add_edge;
using dir_graph::testing::add_node;
using storage::testing::TempDir;

// The folder's entries but the writer lease's lock and owner files, which every save leaves.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // Only the lease files are dropped. A leftover temporary file such as music.omb.tmp.12.7 stays
    // in the list, which is how the tests below notice one.
    if (!name.ends_with(".lock") && !name.ends_with(".lock-owner")) names.push_back(name);
  }
  // directory_iterator gives entries in no set order, so they are sorted before being compared
  // with a literal list.
  std::sort(names.begin(), names.end());
  return names;
}

// A saved file taken apart by the reading pieces of the container.
struct OpenedFile {
  // Declared first because the constructor fills it in its initializer list and then reads
  // everything else from it.
  std::vector<std::uint8_t> bytes;
  FileMetadata metadata;
  std::vector<std::vector<std::uint8_t>> payloads;  // decompressed, in file order

  // Reads only the topology and the column sections; the optional sections after them are left
  // alone. Failures are recorded with EXPECT, as a constructor cannot use the fatal assertions,
  // and value() throws if a later step has nothing to work on.
  explicit OpenedFile(const fs::path& path) : bytes(read_bytes(path)) {
    auto label = portable_container_format(bytes, "'file'");
    EXPECT_EQ(label.value_or(""), "v6");
    auto header = read_container_header(bytes, "v6");
    EXPECT_TRUE(header.has_value());
    metadata = decode_metadata_json(header->metadata, "v6").value();
    // Sections begin right after the header and the head, and the cursor moves on by the size of
    // each section it takes, so they have to be taken in file order.
    SectionCursor cursor(bytes, kHeaderSize + header->metadata_len, metadata.section_digests);
    std::vector<std::pair<std::string, std::uint64_t>> sections{{"topology", metadata.topology_compressed_size}};
    // The names double as keys into the digest map, so the "columns:" prefix must match the
    // writer's. Topology comes first, which puts the payload of column section i at index i + 1.
    for (const auto& column : metadata.column_sections) sections.emplace_back("columns:" + column.type_name, column.compressed_size);
    for (const auto& [name, size] : sections) {
      auto stored = cursor.take(size, name);
      EXPECT_TRUE(stored.has_value()) << name;
      // The digest covers the stored, still compressed bytes, so take checks it before anything is
      // decompressed.
      payloads.push_back(zstd_decompress(*stored).value());
    }
  }
};

TEST(PortableWriter, AnEmptyGraphIsHeaderHeadAndTopology) {
  TempDir dir;
  auto graph = std::make_shared<DirGraph>();
  ASSERT_TRUE(save_graph_with(graph, dir / "empty.omb"));
  const OpenedFile file(dir / "empty.omb");
  EXPECT_EQ(std::vector<std::uint8_t>(file.bytes.begin(), file.bytes.begin() + 9),
            (std::vector<std::uint8_t>{'R', 'G', 'F', 6, 2, 3, 0, 0, 0}));
  EXPECT_TRUE(file.metadata.column_sections.empty());
  EXPECT_EQ(file.metadata.section_digests.size(), 1u);
  EXPECT_TRUE(file.metadata.section_digests.contains("topology"));
  EXPECT_EQ(file.payloads.at(0), (std::vector<std::uint8_t>{0, 0, 1, 0}));
  // The decoded metadata is encoded again to learn the length of the head. That works only while
  // decoding and encoding give back the same text, which the literal comparison at the end of the
  // test confirms.
  const std::size_t front = kHeaderSize + portable_metadata_json(file.metadata).size();
  // The sizes add up exactly, so an empty graph writes no other section.
  EXPECT_EQ(file.bytes.size(), front + file.metadata.topology_compressed_size + kHeadCheckSize);
  // The head check: its tag, then the CRC-32C of the header and the head, little endian.
  std::vector<std::uint8_t> check(kHeadCheckTag.begin(), kHeadCheckTag.end());
  // The checksum stops at the end of the head, since each section has a digest of its own in the
  // head.
  const std::uint32_t crc = common::hash::crc32c(std::span(file.bytes).first(front));
  // Shifts of 0, 8, 16 and 24 append the lowest byte first: 0x11223344 becomes 44 33 22 11.
  for (int shift = 0; shift < 32; shift += 8) check.push_back(static_cast<std::uint8_t>(crc >> shift));
  EXPECT_EQ(std::vector<std::uint8_t>(file.bytes.end() - kHeadCheckSize, file.bytes.end()), check);
  // The version is spelled out here and again in the expected head below, so a change of library
  // version has to update both.
  EXPECT_EQ(file.metadata.library_version, "0.17.1");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"empty.omb"});
  const std::string head(file.bytes.begin() + kHeaderSize, file.bytes.begin() + kHeaderSize +
                                                                portable_metadata_json(file.metadata).size());
  // The head is compact JSON with its keys in alphabetical order, and empty fields are written out
  // too. The topology's digest and compressed size are spliced in from the file because they
  // depend on the compressor's output; everything else is fixed text, so a new field in the head
  // needs a new entry here.
  EXPECT_EQ(head, R"({"auto_vacuum_threshold":0.3,"column_sections":[],"composite_index_keys":[],)"
                  R"("connection_type_metadata":{},"core_data_version":3,"embeddings_compressed_size":0,)"
                  R"("id_field_aliases":{},"library_version":"0.17.1","node_type_metadata":{},"parent_types":{},)"
                  R"("property_index_keys":[],"range_index_keys":[],"schema_definition":null,)"
                  R"("secondary_labels_compressed_size":0,"section_digests":{"topology":)" +
                      std::to_string(file.metadata.section_digests.at("topology")) +
                      R"(},"spatial_configs":{},"temporal_edge_configs":{},"temporal_node_configs":{},)"
                      R"("timeseries_compressed_size":0,"timeseries_configs":{},"timeseries_data_version":2,)"
                      R"("title_field_aliases":{},"topology_compressed_size":)" +
                      std::to_string(file.metadata.topology_compressed_size) + R"(,"vector_index_compressed_size":0})");
}

TEST(PortableWriter, AFlippedSectionByteIsReportedByItsDigestBeforeDecompression) {
  TempDir dir;
  auto graph = std::make_shared<DirGraph>();
  add_node(*graph, "Track", Value::int64(1), {{"bpm", Value::int64(120)}});
  ASSERT_TRUE(save_graph_with(graph, dir / "g.omb"));
  auto bytes = read_bytes(dir / "g.omb");
  const auto header = read_container_header(bytes, "v6").value();
  const auto metadata = decode_metadata_json(header.metadata, "v6").value();
  // The column section starts where the topology ends. The offset uses the compressed size, as the
  // stored bytes are what gets damaged.
  const std::size_t columns_at = kHeaderSize + header.metadata_len + metadata.topology_compressed_size;
  // Flipping one bit leaves all the lengths as they were, so only the digest can tell that
  // something changed.
  bytes[columns_at + 3] ^= 0x01;
  SectionCursor cursor(bytes, kHeaderSize + header.metadata_len, metadata.section_digests);
  // The topology still passes, which shows that damage in one section does not spoil the others.
  ASSERT_TRUE(cursor.take(metadata.topology_compressed_size, "topology"));
  auto corrupt = cursor.take(metadata.column_sections.at(0).compressed_size, "columns:Track");
  ASSERT_FALSE(corrupt.has_value());
  // rfind with position 0 tests for a prefix, so the rest of the message can change freely.
  EXPECT_EQ(corrupt.error().message().rfind("the 'columns:Track' section of this .omb file is corrupt", 0), 0u);
}

TEST(PortableWriter, OptionalSectionsFollowTheColumnsInTheirOrder) {
  TempDir dir;
  auto graph = std::make_shared<DirGraph>();
  const auto a = add_node(*graph, "Track", Value::int64(1));
  // The channel has neither dates nor values, yet the entry alone is enough for a time series
  // section to be written.
  graph->node_timeseries[a] = schema::NodeTimeseries{{}, {{"plays", {}}}};
  graph->has_secondary_labels = true;
  graph->secondary_labels[*graph->interner.get_or_intern("Favourite")] = {a};
  ASSERT_TRUE(save_graph_with(graph, dir / "g.omb"));
  const auto bytes = read_bytes(dir / "g.omb");
  const auto header = read_container_header(bytes, "v6").value();
  const auto metadata = decode_metadata_json(header.metadata, "v6").value();
  // A size of zero means that the section is absent, so the time series follow straight after the
  // columns.
  EXPECT_EQ(metadata.embeddings_compressed_size, 0u);
  ASSERT_GT(metadata.timeseries_compressed_size, 0u);
  ASSERT_GT(metadata.secondary_labels_compressed_size, 0u);
  EXPECT_TRUE(metadata.section_digests.contains("timeseries"));
  SectionCursor cursor(bytes, kHeaderSize + header.metadata_len, metadata.section_digests);
  ASSERT_TRUE(cursor.take(metadata.topology_compressed_size, "topology"));
  ASSERT_TRUE(cursor.take(metadata.column_sections.at(0).compressed_size, "columns:Track"));
  // Each take starts where the last one ended. Had the writer put the labels before the time
  // series, the bytes here would not match the "timeseries" digest.
  ASSERT_TRUE(cursor.take(metadata.timeseries_compressed_size, "timeseries"));
  auto labels = cursor.take(metadata.secondary_labels_compressed_size, "secondary_labels");
  ASSERT_TRUE(labels.has_value());
  const auto payload = zstd_decompress(*labels).value();
  const std::vector<std::uint8_t> expected = {'O', 'M', 'B', 'S', 'L', 'B', 'L', '1', 1, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0,
                                              'F', 'a', 'v', 'o', 'u', 'r', 'i', 't', 'e', 1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(payload, expected);
  // The cursor ends exactly where the head check begins, so nothing is stored between the last
  // section and the check.
  EXPECT_EQ(cursor.offset(), bytes.size() - kHeadCheckSize);
}

TEST(PortableWriter, ASmallGraphRoundTripsThroughItsSections) {
  TempDir dir;
  auto graph = std::make_shared<DirGraph>();
  const auto a = add_node(*graph, "Track", Value::int64(1), {{"bpm", Value::int64(120)}});
  const auto gone = add_node(*graph, "Track", Value::int64(2), {{"bpm", Value::int64(90)}});
  const auto b = add_node(*graph, "Artist", Value::string("x"), {{"name", Value::string("X")}});
  add_edge(*graph, a, b, "BY");
  ASSERT_TRUE(graph->backend.remove_node(gone));
  const auto shared = graph;  // another holder: the save works on a private copy
  ASSERT_TRUE(save_graph_with(graph, dir / "small.omb"));
  // The save has put its private copy into the caller's handle, so the two pointers no longer
  // agree.
  EXPECT_NE(graph, shared);
  const OpenedFile file(dir / "small.omb");
  ASSERT_EQ(file.metadata.column_sections.size(), 2u);
  // Sections are ordered by type name and not by first use: Track was added first but comes
  // second.
  EXPECT_EQ(file.metadata.column_sections[0].type_name, "Artist");
  EXPECT_EQ(file.metadata.column_sections[1].type_name, "Track");
  // Two tracks were added and one removed; a vacant node takes no row.
  EXPECT_EQ(file.metadata.column_sections[1].row_count, 1u);
  EXPECT_EQ(file.metadata.column_sections[1].columns, (std::map<std::string, std::string>{{"bpm", "mixed"}}));  // undeclared: mixed
  // One digest for the topology and one for each of the two types.
  EXPECT_EQ(file.metadata.section_digests.size(), 3u);

  auto topology = decode_topology(file.payloads[0]);
  ASSERT_TRUE(topology.has_value());
  // The topology keeps the hole, so node ids stay valid after a load even though the column rows
  // are packed together.
  EXPECT_TRUE(topology->graph.node_live(a) && !topology->graph.node_live(gone) && topology->graph.node_live(b));
  // The topology carries no property values; they are stored in the column sections, and the
  // node's own map is written empty.
  EXPECT_TRUE(topology->graph.node(a)->properties.map()->empty());
  EXPECT_EQ(topology->graph.edge_count(), 1u);

  const auto& tracks = file.metadata.column_sections[1];
  // The schema passed in is empty, so the bpm column has to come from the payload itself.
  auto schema = std::make_shared<const dir_graph::TypeSchema>();
  // payloads[2] belongs to column_sections[1], one further on because the topology is payload 0.
  auto store = storage::column_store::load_packed_with_codec(schema, {}, graph->interner, file.payloads[2],
                                                             tracks.row_count);
  ASSERT_TRUE(store.has_value()) << store.error().message();
  EXPECT_EQ(store->get_cow(0, storage::InternedKey::from_name("bpm")), Value::int64(120));
  // The caller's handle now holds the re-columned private graph.
  EXPECT_EQ(graph->backend.node_weight(a)->properties.columnar_row(), 0u);
  // The other holder's node still has no columnar row, so the save did not touch the graph it
  // shares.
  EXPECT_FALSE(shared->backend.node_weight(a)->properties.columnar_row().has_value());
}

TEST(PortableWriter, AFailedEncodeOrRenameLeavesNoTemporaryFileAndTheTargetIntact) {
  TempDir dir;
  const fs::path target = dir / "music.omb";
  // The stream is a temporary that closes at the end of the statement, so the old content is on
  // disk before the save starts.
  std::ofstream(target) << "old";
  // The two stages fail at different points, while the content is being produced and when the
  // finished file is to take the target's name. The outcome for the user must be the same.
  for (const SaveStage stage : {SaveStage::Encode, SaveStage::Rename}) {
    auto graph = std::make_shared<DirGraph>();
    add_node(*graph, "Track", Value::int64(1));
    // The fault lasts for one pass of the loop, so each save meets only its own stage's failure.
    const ScopedSaveFault fault(stage);
    auto saved = save_graph_with(graph, target);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind, SaveError::Kind::Io);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"music.omb"});
    EXPECT_EQ(read_bytes(target), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  }
}

TEST(PortableWriter, ATargetInsideAFileIsNamedInTheError) {
  TempDir dir;
  // A regular file stands where the target's folder should be, so no file can be created below it.
  std::ofstream(dir / "file") << "x";
  const fs::path target = dir / "file" / "music.omb";
  auto graph = std::make_shared<DirGraph>();
  auto saved = save_graph_with(graph, target);
  ASSERT_FALSE(saved.has_value());
  // Only the start of the message is compared; the text after the colon is left open.
  EXPECT_EQ(saved.error().message.rfind("saving the graph to '" + target.string() + "': ", 0), 0u)
      << saved.error().message;
}

TEST(PortableWriter, ASaveSweepsTheTemporaryFileOfAKilledSave) {
  TempDir dir;
  const fs::path target = dir / "music.omb";
  // A child that exits at once and is then waited for leaves a process id that was real but no
  // longer runs, as after a killed save.
  const pid_t killed = ::fork();
  // _exit ends the child without running exit handlers or flushing the test program's copied
  // output buffers.
  if (killed == 0) ::_exit(0);
  ::waitpid(killed, nullptr, 0);
  // A temporary name is the target's prefix, the process id, a dot and a number, so this one looks
  // like the dead child's work.
  const fs::path left = dir / (save_temp_prefix(target) + std::to_string(killed) + ".7");
  std::ofstream(left) << "half a graph";
  // The first entry is the access time, left alone by UTIME_OMIT, and the second sets the
  // modification time two minutes back. It has to be applied after the write above, which would
  // otherwise set the time to now.
  const struct timespec two_minutes_ago[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 120, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, left.c_str(), two_minutes_ago, 0), 0);
  auto graph = std::make_shared<DirGraph>();
  ASSERT_TRUE(save_graph_with(graph, target));
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"music.omb"});
}

TEST(PortableWriter, TemporaryNamesTakenAlreadyAreSkippedAndNeverFollowed) {
  TempDir dir;
  const fs::path target = dir / "music.omb";
  const fs::path victim = dir / "victim";
  std::ofstream(victim) << "keep";
  // This process's own id is used, so these are names its saves may try themselves.
  const std::string prefix = save_temp_prefix(target) + std::to_string(::getpid()) + ".";
  EXPECT_EQ(prefix.rfind("music.omb.tmp.", 0), 0u);
  // Numbers 0 to 63 are taken by links to the victim. Opening one of them for writing would go
  // through the link and overwrite the victim's text.
  for (int n = 0; n < 64; ++n) fs::create_symlink(victim, dir / (prefix + std::to_string(n)));
  // The second round saves over the target that the first one made.
  for (int round = 0; round < 2; ++round) {
    auto graph = std::make_shared<DirGraph>();
    ASSERT_TRUE(save_graph_with(graph, target));
  }
  EXPECT_EQ(read_bytes(victim), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
  // The 64 links plus the victim and the saved graph. The links carry the id of a running process,
  // so the save must not sweep them away.
  EXPECT_EQ(entries(dir.path()).size(), 64u + 2u);
  // The last part of this path is "..", which cannot serve as a file name, so the prefix falls
  // back to graph.omb.
  EXPECT_EQ(save_temp_prefix("/lib/.."), "graph.omb.tmp.");
}

TEST(PortableWriter, ASavedGraphLoadsBackWithItsNodesPropertiesAndEdges) {
  TempDir dir;
  auto graph = std::make_shared<DirGraph>();
  (*graph->node_type_metadata)["Track"] = {{"bpm", "Int64"}};
  // bpm is declared in the metadata here, while the small graph above leaves it undeclared and
  // gets a mixed column.
  const auto a = add_node(*graph, "Track", Value::int64(1), {{"bpm", Value::int64(120)}});
  const auto gone = add_node(*graph, "Track", Value::int64(2), {{"bpm", Value::int64(90)}});
  const auto b = add_node(*graph, "Track", Value::int64(3), {{"bpm", Value::int64(80)}});
  add_edge(*graph, a, b, "NEXT");
  ASSERT_TRUE(graph->backend.remove_node(gone));
  ASSERT_TRUE(save_graph_with(graph, dir / "g.omb"));
  auto loaded = load_file(dir / "g.omb");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  const DirGraph& back = **loaded;
  EXPECT_EQ(back.backend.node_count(), 2u);
  // The removed node's id is still vacant after the load, and b is found under its old id rather
  // than moving down into the gap.
  EXPECT_EQ(back.backend.node_weight(gone), nullptr);
  EXPECT_EQ(*back.backend.get_node_id(b), Value::int64(3));
  EXPECT_EQ(back.backend.get_node_property(b, storage::InternedKey::from_name("bpm")), Value::int64(80));
  EXPECT_EQ(back.backend.edge_count(), 1u);
}

TEST(PortableWriter, EmbeddingsTravelInTheirSection) {
  TempDir dir;
  auto graph = std::make_shared<DirGraph>();
  const auto a = add_node(*graph, "Track", Value::int64(1));
  auto store = std::make_shared<schema::EmbeddingStore>(schema::EmbeddingStore::with_metric(2, "cosine"));
  // Both values are exact in binary, so they can be compared for equality after the trip.
  const float vector[] = {0.5f, 1.5f};
  ASSERT_TRUE(store->set_embedding(a, vector));
  graph->embeddings[{"Track", "vec"}] = store;
  ASSERT_TRUE(save_graph_with(graph, dir / "g.omb"));
  auto loaded = load_file(dir / "g.omb");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  const auto* back = (*loaded)->embedding_store("Track", "vec");
  ASSERT_NE(back, nullptr);
  ASSERT_TRUE(back->get_embedding(a).has_value());
  EXPECT_EQ(std::vector<float>(back->get_embedding(a)->begin(), back->get_embedding(a)->end()),
            (std::vector<float>{0.5f, 1.5f}));
  EXPECT_EQ(back->metric(), std::optional<std::string>("cosine"));
}

TEST(PortableWriter, ABareFileNameIsSavedInTheWorkingDirectory) {
  TempDir dir;
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  auto graph = std::make_shared<DirGraph>();
  // The result is kept in a variable so that the working directory, which the whole process
  // shares, is restored before anything is checked or the folder is removed.
  const bool saved = save_graph_with(graph, "bare.omb").has_value();
  fs::current_path(before);
  EXPECT_TRUE(saved);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"bare.omb"});
}

TEST(SaveError, ShowsItsMessageAndDebugForm) {
  const SaveError error{SaveError::Kind::Refused, "no"};
  // The debug form is the kind's name with the message in quotes. Wrapping the error with
  // save_io_error must leave the message as it was.
  EXPECT_EQ(error.debug(), "Refused(\"no\")");
  EXPECT_EQ(save_io_error(error).message(), "no");
}

}  // namespace
}  // namespace ombrel::graph::io
