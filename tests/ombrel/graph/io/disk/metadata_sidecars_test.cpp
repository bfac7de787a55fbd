/*
 * Pins down the byte layouts of four metadata files kept with a disk graph: node type metadata,
 * connection type metadata, type connectivity and secondary labels. Output of the writers is
 * compared with bytes assembled by hand from `header` and `put`, or checked at chosen positions,
 * and then decoded again. Damaged payloads go straight to a decoder or, for connectivity, through
 * a stored file. Answers have two layers: an unfamiliar header gives an empty optional, while a
 * recognised payload that is cut or malformed gives an error.
 */
#include "ombrel/graph/io/disk/metadata_sidecars.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../dir_graph/graph_fixture.hpp"
#include "../../storage/temp_dir.hpp"
#include "sidecar_fixture.hpp"
#include "ombrel/graph/storage/detail/le_bytes.hpp"

namespace ombrel::graph::io::disk {
namespace {

using dir_graph::DirGraph;
using dir_graph::testing::add_node;
using storage::InternedKey;
using storage::detail::append_le;
using storage::testing::TempDir;
using Nodes = std::vector<std::uint32_t>;

using testing::decompressed;

// Text is stored as a 32-bit byte length followed by the bytes, with no terminator.
void put(Buffer& out, std::string_view text) {
  append_le<std::uint32_t>(out, static_cast<std::uint32_t>(text.size()));
  for (const char c : text) out.push_back(static_cast<std::uint8_t>(c));
}

// Gives 16 bytes for an 8-byte magic. A magic ending in NUL must be passed with its length, as in
// {"OMBCTM1\0", 8}: a string_view made from the bare literal would stop at the NUL and shorten the
// header to 15 bytes.
Buffer header(std::string_view magic, std::uint32_t version, std::uint32_t count) {
  Buffer out(magic.begin(), magic.end());
  append_le<std::uint32_t>(out, version);
  append_le<std::uint32_t>(out, count);
  return out;
}

TEST(MetadataSidecars, NodeTypeWithoutPropertiesHasTheMinimalLayout) {
  const TempDir dir;
  NodeTypeMetadata metadata;
  metadata["Track"];
  ASSERT_TRUE(write_node_type_metadata_bin(dir.path(), metadata));
  const Buffer bytes = decompressed(dir / "node_type_metadata.bin.zst");
  // Header, name length, the five letters of "Track" and a property count of zero: 29 bytes. A
  // type without properties still gets its record.
  EXPECT_EQ(bytes.size(), 16u + 4 + 5 + 4);
  EXPECT_EQ(decode_node_type_metadata(bytes).value(), metadata);
}

TEST(MetadataSidecars, EmptyMapsWriteNoFile) {
  const TempDir dir;
  DirGraph graph;
  // With nothing to store, each writer succeeds without creating a file, rather than writing a
  // header with a count of zero.
  ASSERT_TRUE(write_node_type_metadata_bin(dir.path(), {}));
  ASSERT_TRUE(write_connection_type_metadata_bin(dir.path(), {}));
  ASSERT_TRUE(write_type_connectivity_bin(dir.path(), graph));
  ASSERT_TRUE(write_secondary_labels_bin(dir.path(), graph));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(MetadataSidecars, TypeMetadataRoundTripsInByteOrder) {
  const TempDir dir;
  NodeTypeMetadata nodes;
  nodes["b"] = {{"z", "string"}, {"a", "int64"}};
  nodes["B"] = {{"x", "float64"}};
  ASSERT_TRUE(write_node_type_metadata_bin(dir.path(), nodes));
  const Buffer node_bytes = decompressed(dir / "node_type_metadata.bin.zst");
  // Byte 20 is the first letter of the first name, after the header and the 4-byte length. 'B'
  // (0x42) sorts before 'b' (0x62), although "b" was added first.
  EXPECT_EQ(node_bytes[20], 'B') << "the type that sorts first by bytes comes first";
  EXPECT_EQ(decode_node_type_metadata(node_bytes).value(), nodes);

  ConnectionTypeMetadata conns;
  conns["B"] = {{"Z", "Y", "X"}, {"T"}, {{"w", "float64"}}};
  conns["A"] = {{"S"}, {}, {}};
  ASSERT_TRUE(write_connection_type_metadata_bin(dir.path(), conns));
  const Buffer conn_bytes = decompressed(dir / "connection_type_metadata.bin.zst");
  // A record holds the type name, two counted name lists and a counted list of property and type
  // pairs. An empty list keeps its zero count, as for "A", and the names given as Z, Y, X are
  // expected as X, Y, Z.
  Buffer expected = header({"OMBCTM1\0", 8}, 1, 2);
  put(expected, "A");
  append_le<std::uint32_t>(expected, 1);
  put(expected, "S");
  append_le<std::uint32_t>(expected, 0);
  append_le<std::uint32_t>(expected, 0);
  put(expected, "B");
  append_le<std::uint32_t>(expected, 3);
  for (const char* name : {"X", "Y", "Z"}) put(expected, name);
  append_le<std::uint32_t>(expected, 1);
  put(expected, "T");
  append_le<std::uint32_t>(expected, 1);
  put(expected, "w");
  put(expected, "float64");
  EXPECT_EQ(conn_bytes, expected);
  EXPECT_EQ(decode_connection_type_metadata(conn_bytes).value(), conns);
}

TEST(MetadataSidecars, UnknownHeadersAreIgnoredAndCutRecordsRefused) {
  // Declares two records but holds only one, so reading the second runs off the end.
  Buffer cut = header({"OMBNTM1\0", 8}, 1, 2);
  put(cut, "Track");
  append_le<std::uint32_t>(cut, 0);
  Buffer cut_text = header({"OMBNTM1\0", 8}, 1, 1);
  // The length promises ten bytes and a single one follows.
  append_le<std::uint32_t>(cut_text, 10);
  cut_text.push_back('a');
  Buffer bad_utf8 = header({"OMBNTM1\0", 8}, 1, 1);
  put(bad_utf8, "\xff");
  struct Case {
    const char* name;
    Buffer bytes;
    std::optional<std::string> error;  // none: ignored
  };
  // The first three cases fail on the header and are ignored: 15 bytes is one short of a header,
  // and the second carries the connection metadata magic. The other three have a valid header, so
  // damage behind it is an error.
  const std::vector<Case> cases = {
      {"15 bytes", Buffer(15, 0), std::nullopt},
      {"another magic", header({"OMBCTM1\0", 8}, 1, 0), std::nullopt},
      {"version 2", header({"OMBNTM1\0", 8}, 2, 0), std::nullopt},
      {"count past the records", cut, "metadata sidecar truncated"},
      {"text past the end", cut_text, "metadata sidecar string truncated"},
      {"invalid UTF-8", bad_utf8, "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_node_type_metadata(c.bytes);
    if (!c.error) {
      ASSERT_TRUE(decoded) << c.name;
      EXPECT_FALSE(decoded->has_value()) << c.name;
    } else {
      ASSERT_FALSE(decoded) << c.name;
      EXPECT_EQ(decoded.error().message(), *c.error) << c.name;
    }
  }
}

TEST(MetadataSidecars, ConnectivityStoresKeysAndSkipsUnknownOnes) {
  const TempDir dir;
  DirGraph graph;
  for (const char* name : {"Artist", "Track", "BY"}) ASSERT_TRUE(graph.interner.get_or_intern(name));
  // The file holds hashed keys instead of names, so the triple ending in "Ghost" can be stored
  // although the test never interns that name. On reading, the key cannot be turned back into a
  // name and the whole triple is dropped.
  graph.type_connectivity_cache.set({{"Track", "BY", "Artist", 5}, {"Artist", "BY", "Ghost", 1}});
  ASSERT_TRUE(write_type_connectivity_bin(dir.path(), graph));
  const Buffer bytes = decompressed(dir / "type_connectivity.bin.zst");
  // Two records of 32 bytes follow the header, so the "Ghost" triple is in the file and it is the
  // reader that leaves it out.
  ASSERT_EQ(bytes.size(), 16u + 64);
  // The "Artist" triple was cached second but is stored first.
  EXPECT_EQ(storage::detail::read_le<std::uint64_t>(bytes.data() + 16), InternedKey::from_name("Artist").value);

  auto read = read_type_connectivity_bin(dir.path(), graph);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->value(), (std::vector<schema::ConnectivityTriple>{{"Track", "BY", "Artist", 5}}));
}

TEST(MetadataSidecars, ConnectivityReaderAnswers) {
  const TempDir dir;
  DirGraph graph;
  ASSERT_TRUE(graph.interner.get_or_intern("T"));
  EXPECT_FALSE(read_type_connectivity_bin(dir.path(), graph).value()) << "no file";
  // Stores `content` as the compressed sidecar and reads it back through the folder, so both
  // layers of the reader's answer can be checked for one payload at a time.
  const auto stored = [&](const Buffer& content) {
    EXPECT_TRUE(write_compressed(dir.path(), "type_connectivity.bin.zst", "t", content));
    return read_type_connectivity_bin(dir.path(), graph);
  };
  EXPECT_FALSE(stored(header({"OMBTCN1\0", 8}, 2, 0)).value()) << "version 2 is ignored";
  Buffer short_records = header({"OMBTCN1\0", 8}, 1, 2);
  // Two records need 64 bytes; 40 hold one whole record and 8 bytes of the next.
  short_records.resize(16 + 40);
  const auto truncated = stored(short_records);
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().message(), "type_connectivity.bin.zst is truncated");
}

TEST(MetadataSidecars, TwoConnectivityNamesSharingAKeyAreRefused) {
  const TempDir dir;
  DirGraph graph;
  const InternedKey taken = InternedKey::from_name("Artist");
  // Puts another name under the hash of "Artist" to produce a collision on purpose. If the writer
  // went on, the stored key would read back as "Impostor", so it has to fail instead.
  ASSERT_TRUE(graph.interner.try_register(taken, "Impostor"));
  graph.type_connectivity_cache.set({{"Artist", "BY", "Track", 1}});
  const auto written = write_type_connectivity_bin(dir.path(), graph);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(),
            fmt::format("InternedKey hash collision at {}: 'Artist' conflicts with 'Impostor'", taken.value));
}

TEST(MetadataSidecars, LabelsRoundTripSortedAndKeepOnlyLiveNodes) {
  DirGraph graph;
  for (int i = 0; i < 10; ++i) add_node(graph, "T", datatypes::Value::int64(i));
  graph.has_secondary_labels = true;
  graph.secondary_labels[*graph.interner.get_or_intern("Fav")] = {7, 3};
  graph.secondary_labels[*graph.interner.get_or_intern("Alt")] = {1};
  const auto payload = encode_secondary_label_index(graph).value().value();
  // Labels are expected in name order, Alt before Fav, and nodes in ascending order, so the list
  // {7, 3} is stored as 3, 7.
  Buffer expected = header("OMBSLBL1", 1, 2);
  put(expected, "Alt");
  append_le<std::uint32_t>(expected, 1);
  append_le<std::uint32_t>(expected, 1);
  put(expected, "Fav");
  append_le<std::uint32_t>(expected, 2);
  append_le<std::uint32_t>(expected, 3);
  append_le<std::uint32_t>(expected, 7);
  EXPECT_EQ(payload, expected);

  Buffer stored = header("OMBSLBL1", 1, 2);
  put(stored, "Fav");
  append_le<std::uint32_t>(stored, 3);
  // Only nodes 0 to 9 exist in `loaded`. Node 99 is dropped and the repeated 7 is kept once, while
  // "Gone", whose single node is 50, ends up with no nodes and is not kept as a label.
  for (const std::uint32_t node : {7u, 99u, 7u}) append_le<std::uint32_t>(stored, node);
  put(stored, "Gone");
  append_le<std::uint32_t>(stored, 1);
  append_le<std::uint32_t>(stored, 50);
  DirGraph loaded;
  for (int i = 0; i < 10; ++i) add_node(loaded, "T", datatypes::Value::int64(i));
  ASSERT_TRUE(decode_secondary_label_index(stored, loaded).value());
  EXPECT_TRUE(loaded.has_secondary_labels);
  EXPECT_EQ(loaded.secondary_labels.size(), 1u);
  EXPECT_EQ(loaded.secondary_labels.at(InternedKey::from_name("Fav")), Nodes{7});
}

TEST(MetadataSidecars, LabelPayloadRefusals) {
  // Leaves one byte where the 4-byte name length should be.
  Buffer name_len = header("OMBSLBL1", 1, 1);
  name_len.push_back(1);
  // The name itself is complete. What is missing is the node count after it, which the decoder
  // reports under the same message as missing name bytes.
  Buffer name_bytes = header("OMBSLBL1", 1, 1);
  put(name_bytes, "Fav");
  Buffer node_list = header("OMBSLBL1", 1, 1);
  put(node_list, "Fav");
  // Announces two nodes, but only one is written.
  append_le<std::uint32_t>(node_list, 2);
  append_le<std::uint32_t>(node_list, 0);
  Buffer bad_name = header("OMBSLBL1", 1, 1);
  // 0xc3 opens a two-byte sequence, so the text counts as incomplete, whereas the 0xff used for
  // node types can never start one and counts as invalid.
  put(bad_name, "\xc3");
  append_le<std::uint32_t>(bad_name, 0);
  const std::vector<std::pair<Buffer, std::string>> cases = {
      {name_len, "secondary_labels payload truncated (name len)"},
      {name_bytes, "secondary_labels payload truncated (name bytes)"},
      {node_list, "secondary_labels payload truncated (node list)"},
      {bad_name, "incomplete utf-8 byte sequence from index 0"},
  };
  for (const auto& [bytes, message] : cases) {
    DirGraph graph;
    const auto decoded = decode_secondary_label_index(bytes, graph);
    ASSERT_FALSE(decoded) << message;
    EXPECT_EQ(decoded.error().message(), message);
    EXPECT_TRUE(has_kind(decoded.error(), IoKind::InvalidData));
  }
  DirGraph graph;
  // A different magic is no error, and the label flag of the graph must stay unset.
  EXPECT_FALSE(decode_secondary_label_index(header("OMBSLBL2", 1, 0), graph).value());
  EXPECT_FALSE(graph.has_secondary_labels);
}

}  // namespace
}  // namespace ombrel::graph::io::disk
