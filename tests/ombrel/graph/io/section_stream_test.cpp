/*
 * Checks that a compressed section read as a stream gives the same bytes, graph and refusals as
 * one decoded whole. Payloads are compressed with zstd, opened through a cursor over memory or a
 * file on disk, and read in pieces until a read comes back short. After that finish() or refusal()
 * gives the verdict on the section, where a digest mismatch outranks a decoding error. The
 * read-ahead tests put a second thread between stream and reader, and end it before they use the
 * stream directly again. The last tests decode a topology and load a whole file both ways.
 */
#include "ombrel/graph/io/section_stream.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../storage/temp_dir.hpp"
#include "common/fs/read_file.hpp"
#include "omb_fixture.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/io/load_file.hpp"
#include "ombrel/graph/io/portable_load.hpp"
#include "ombrel/graph/io/section_read_ahead.hpp"
#include "ombrel/graph/io/topology_codec.hpp"
#include "ombrel/graph/storage/interner_slots.hpp"

namespace ombrel::graph::io {
namespace {

using datatypes::Value;
using storage::testing::TempDir;

// Text-like bytes that compress to several zstd blocks.
std::vector<std::uint8_t> stream_payload(std::size_t size) {
  // The fixed seed gives the same bytes on every run. Sixteen equally likely letters carry four
  // bits per byte, so zstd can only about halve the payload and the stored form stays large.
  std::mt19937 rng(7);
  std::vector<std::uint8_t> out(size);
  for (auto& byte : out) byte = static_cast<std::uint8_t>('a' + rng() % 16);
  return out;
}

// A file on disk holding `bytes`, open for reading, for the sources read in place.
struct OnDisk {
  // The order of these members matters: `path` is built from `dir`, and `file` is opened at
  // `path`. Destruction runs the other way, so the file object goes before the directory that
  // holds it.
  TempDir dir;
  std::filesystem::path path = dir / "section";
  common::fs::RegularFile file;

  explicit OnDisk(const std::vector<std::uint8_t>& bytes) : file(open_written(path, bytes)) {}

  static common::fs::RegularFile open_written(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before it is opened for reading below.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return std::move(*common::fs::RegularFile::open(path, common::fs::Links::kFollow));
  }
};

// The cursor is gone once this returns, and callers often pass a temporary source, so only the
// bytes or the file behind them must outlive the stream. Without a digest the list is empty and
// the section has nothing to be checked against.
SectionStream stream_of(const FileSource& source, std::optional<std::uint32_t> digest,
                        std::uint64_t limit = kSectionLoadLimit) {
  SectionCursor cursor(source, 0, digest ? SectionDigests{{"columns:T", *digest}} : SectionDigests{});
  return std::move(*cursor.open(source.size(), "columns:T", limit));
}

TEST(SectionStream, PiecesOfAnySizeGiveThePayloadWithinTheBoundFromMemoryAndFromTheFile) {
  const auto payload = stream_payload(700 * 1024);
  const auto stored = *zstd_compress(payload);
  const OnDisk disk(stored);
  const FileSource sources[] = {FileSource(Bytes(stored)), FileSource(disk.file, stored.size(), "section")};
  for (const FileSource& source : sources) {
    // The payload is 716800 bytes, exactly 102400 pieces of 7 or 175 of 4096, so those sizes end
    // on a full piece and need one more read that gives 0. The 3 MiB buffer takes everything in a
    // single short read.
    for (const std::size_t piece : {std::size_t{7}, std::size_t{4096}, std::size_t{3} << 20}) {
      SectionStream stream = stream_of(source, crc32_ieee(stored));
      std::vector<std::uint8_t> got;
      std::vector<std::uint8_t> buffer(piece);
      for (;;) {
        // most_left() is an upper bound, checked before each read: it may be too high but must
        // never fall below what is still to come.
        ASSERT_GE(stream.most_left(), payload.size() - got.size()) << piece;
        auto read = stream.read(buffer);
        ASSERT_TRUE(read.has_value()) << read.error().message();
        got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*read));
        // A read fills its buffer except at the end of the payload, so a short count is the only
        // end signal.
        if (*read < piece) break;
      }
      EXPECT_EQ(got, payload) << piece;
      // Reading past the end gives 0 again and is no error; 99 stands in for a failure so that the
      // comparison catches it.
      EXPECT_EQ(stream.read(buffer).value_or(99), 0u);
      EXPECT_TRUE(stream.finish().has_value());
    }
  }
}

TEST(SectionStream, DamagedSectionsAreRefusedAndTheDigestComesFirst) {
  const auto payload = stream_payload(300 * 1024);
  const auto stored = *zstd_compress(payload);
  auto damaged = stored;
  damaged[damaged.size() / 2] ^= 0x5a;
  // Dropping the last 40 bytes leaves a frame that begins well but never reaches its end.
  const std::vector<std::uint8_t> cut(stored.begin(), stored.end() - 40);
  const std::string digest_refusal = "the 'columns:T' section of this .omb file is corrupt";
  const std::string undecoded = "the 'columns:T' section of this .omb file cannot be decoded: invalid zstd section";
  struct Case {
    std::string name;
    // A reference, so the vectors built above must outlive the cases.
    const std::vector<std::uint8_t>& bytes;
    std::optional<std::uint32_t> digest;
    std::uint64_t limit;
    std::string read_error;    // the start of the read's refusal; empty when the payload reads whole
    std::string final_error;  // the start of the section's refusal, after refusal() or finish()
  };
  // The first case decodes well and is refused only by finish(). In the second both the frame and
  // the digest are wrong, and the digest is what gets reported. In the last the digest matches, so
  // the limit, one byte below the payload's size, is the reason given.
  const Case cases[] = {
      {"a digest that does not match", stored, 0x1234, kSectionLoadLimit, "", digest_refusal},
      {"a damaged frame with its digest", damaged, crc32_ieee(stored), kSectionLoadLimit, "invalid zstd section",
       digest_refusal},
      {"a damaged frame without a digest", damaged, std::nullopt, kSectionLoadLimit, "invalid zstd section",
       undecoded},
      {"a cut frame", cut, std::nullopt, kSectionLoadLimit, "invalid zstd section", undecoded},
      {"a payload past the limit", stored, crc32_ieee(stored), payload.size() - 1,
       "decompressed section exceeds the",
       "the 'columns:T' section of this .omb file cannot be decoded: decompressed section exceeds the"},
  };
  for (const auto& c : cases) {
    SectionStream stream = stream_of(Bytes(c.bytes), c.digest, c.limit);
    // One byte more than the payload, so that a whole read comes back short and has seen the end
    // of the frame.
    std::vector<std::uint8_t> out(payload.size() + 1);
    auto read = stream.read(out);
    std::string final_error;
    if (read) {
      EXPECT_TRUE(c.read_error.empty()) << c.name;
      auto finished = stream.finish();
      final_error = finished ? "" : finished.error().message();
    } else {
      // rfind with position 0 can match only at the start, which makes this a prefix test.
      EXPECT_EQ(read.error().message().rfind(c.read_error, 0), 0u) << c.name << ": " << read.error().message();
      // The read's error describes the frame alone; refusal() turns it into the verdict on the
      // section, naming it and putting a digest mismatch first.
      final_error = stream.refusal(std::move(read.error())).message();
    }
    EXPECT_EQ(final_error.rfind(c.final_error, 0), 0u) << c.name << ": " << final_error;
  }
  // A section of no bytes still opens; it is the first read that refuses it.
  SectionStream empty = stream_of(Bytes{}, std::nullopt);
  std::array<std::uint8_t, 8> out{};
  EXPECT_EQ(empty.read(out).error().message(), "invalid zstd section: the frame is truncated");
}

// Everything `source` gives, read in pieces of `piece` bytes; the failure that ended it, if any.
std::pair<std::vector<std::uint8_t>, std::optional<IoError>> read_all(PayloadSource& source, std::size_t piece) {
  // What was gathered is returned even on failure, so callers can compare the bytes that came
  // before it. Nothing from the failing read itself is included.
  std::vector<std::uint8_t> got;
  std::vector<std::uint8_t> buffer(piece);
  for (;;) {
    auto read = source.read(buffer);
    if (!read) return {std::move(got), std::move(read.error())};
    got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*read));
    if (*read < piece) return {std::move(got), std::nullopt};
  }
}

TEST(SectionReadAhead, GivesThePayloadInPiecesOfAnySizeAndLeavesTheStreamToBeFinished) {
  const auto payload = stream_payload(3 * 1024 * 1024);
  const auto stored = *zstd_compress(payload);
  // The payload is 3145728 bytes: pieces of 7 end with a read of 5 bytes, pieces of 4096 with a
  // read of 0, and the 5 MiB buffer must be filled with the whole payload by one call.
  for (const std::size_t piece : {std::size_t{7}, std::size_t{4096}, std::size_t{5} << 20}) {
    SCOPED_TRACE(piece);
    SectionStream stream = stream_of(Bytes(stored), crc32_ieee(stored));
    SectionReadAhead ahead(stream);
    EXPECT_GE(ahead.most_left(), payload.size());
    auto [got, failure] = read_all(ahead, piece);
    ASSERT_FALSE(failure.has_value()) << failure->message();
    EXPECT_EQ(got, payload);
    EXPECT_EQ(ahead.read(std::span<std::uint8_t>()).value_or(99), 0u);
    // The read-ahead's thread reads this same stream, so it has to be stopped before finish() is
    // called here.
    ahead.stop();
    EXPECT_TRUE(stream.finish().has_value());
  }
}

TEST(SectionReadAhead, ADamagedFrameGivesWhatCameBeforeThenTheStreamsRefusal) {
  const auto payload = stream_payload(2 * 1024 * 1024);
  const auto stored = *zstd_compress(payload);
  auto damaged = stored;
  damaged[damaged.size() * 3 / 4] ^= 0x5a;
  SectionStream plain = stream_of(Bytes(damaged), crc32_ieee(stored));
  // Only full reads count before the failure, so plain_got is a whole number of 256 KiB pieces.
  // The read-ahead has to give exactly those bytes although it is asked for 4096 at a time.
  const auto [plain_got, plain_failure] = read_all(plain, 256 * 1024);
  ASSERT_TRUE(plain_failure.has_value());

  SectionStream stream = stream_of(Bytes(damaged), crc32_ieee(stored));
  SectionReadAhead ahead(stream);
  auto [got, failure] = read_all(ahead, 4096);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->message(), plain_failure->message());
  EXPECT_EQ(got, plain_got);
  ahead.stop();
  // The digest was taken from the undamaged bytes, so the decoding error is replaced by the digest
  // refusal.
  EXPECT_EQ(stream.refusal(std::move(*failure)).message().rfind("the 'columns:T' section of this .omb file is corrupt", 0), 0u);
}

// Holds the read-ahead's thread before each of its reads until the reader is done, or two
// seconds have passed, as a busy machine may keep it from a processor; counts the pieces it
// read all the same.
std::atomic<bool> reader_done{false};
// Atomic because the hook adds to it on the read-ahead's thread while the test reads it on its
// own.
std::atomic<int> pieces_read_ahead{0};
void hold_until_read(ReadAheadPoint at) {
  if (at == ReadAheadPoint::BeforeHandOver) ++pieces_read_ahead;
  if (at != ReadAheadPoint::BeforeRead) return;
  // The time limit keeps a reader that waits for the held thread from hanging the test: the thread
  // then reads a piece, and the count of pieces shows it.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!reader_done.load() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// With the read-ahead's thread held, a reader that finds nothing ready reads the stream on its
// own thread: the whole payload in order, or a damaged one's bytes and refusal as a plain read
// gives them, and no piece is left for the held thread to read.
TEST(SectionReadAhead, AReaderThatFindsNothingReadyReadsTheStreamItself) {
  const auto payload = stream_payload(3 * 1024 * 1024);
  const auto stored = *zstd_compress(payload);
  auto damaged = stored;
  damaged[damaged.size() * 3 / 4] ^= 0x5a;
  SectionStream plain = stream_of(Bytes(damaged), crc32_ieee(stored));
  const auto [plain_got, plain_failure] = read_all(plain, 256 * 1024);
  ASSERT_TRUE(plain_failure.has_value());
  // Declared before the read-aheads in the loop, so the hook stays in place until each of them is
  // destroyed.
  const ScopedReadAheadHook hook(hold_until_read);
  struct Case {
    std::size_t piece;
    bool whole;
  };
  // A damaged payload read as ADamagedFrameGivesWhatCameBeforeThenTheStreamsRefusal reads it.
  for (const Case c : {Case{7, true}, Case{4096, true}, Case{std::size_t{5} << 20, true}, Case{4096, false}}) {
    const auto [piece, whole] = c;
    SCOPED_TRACE(fmt::format("pieces of {}, {}", piece, whole ? "whole" : "damaged"));
    // Both are reset before the read-ahead is built, since its thread may reach the hook at once.
    reader_done.store(false);
    pieces_read_ahead.store(0);
    SectionStream stream = stream_of(Bytes(whole ? stored : damaged), crc32_ieee(stored));
    SectionReadAhead ahead(stream);
    auto [got, failure] = read_all(ahead, piece);
    // Set before stop(), so that the held thread leaves the hook without using up its two seconds.
    reader_done.store(true);
    ahead.stop();
    // Checked after stop(), when a piece read late by the released thread would have been counted
    // too.
    EXPECT_EQ(pieces_read_ahead.load(), 0);
    if (whole) {
      ASSERT_FALSE(failure.has_value()) << failure->message();
      EXPECT_EQ(got, payload);
      EXPECT_TRUE(stream.finish().has_value());
    } else {
      ASSERT_TRUE(failure.has_value());
      EXPECT_EQ(failure->message(), plain_failure->message());
      EXPECT_EQ(got, plain_got);
    }
  }
}

TEST(SectionReadAhead, StoppedEarlyTheStreamIsLeftWhereTheReadAheadGotTo) {
  const auto payload = stream_payload(8 * 1024 * 1024);
  const auto stored = *zstd_compress(payload);
  // The digest is wrong on purpose: finish() must still notice it when the stream was read partly
  // by the read-ahead and partly here.
  SectionStream stream = stream_of(Bytes(stored), 0x1234);
  {
    SectionReadAhead ahead(stream);
    std::array<std::uint8_t, 16> first{};
    ASSERT_EQ(ahead.read(first).value_or(0), first.size());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), payload.begin()));
  }  // destroyed without reading on: its thread ends without reading the rest
  // Reading goes on from the stream's own position. Pieces the read-ahead had taken but not handed
  // out went with it, so the rest need not begin at byte 16.
  const auto [rest, failure] = read_all(stream, 64 * 1024);
  ASSERT_FALSE(failure.has_value());
  // The read-ahead holds a few pieces at most: it stopped well before the end.
  EXPECT_GT(rest.size(), payload.size() / 2);
  // At least the piece that supplied the first 16 bytes was taken from the stream.
  EXPECT_LT(rest.size(), payload.size());
  // The rest must be the payload's exact tail: if 7 MiB are left, they equal the last 7 of its 8
  // MiB, with nothing skipped or repeated.
  EXPECT_TRUE(std::equal(rest.begin(), rest.end(), payload.end() - static_cast<std::ptrdiff_t>(rest.size())));
  EXPECT_EQ(stream.finish().error().message().rfind("the 'columns:T' section of this .omb file is corrupt", 0), 0u);
}

// A file cut short after its size was taken: the read in place finds its end early.
TEST(SectionStream, AFileShorterThanItsSizeIsRefusedAsTruncated) {
  const auto stored = *zstd_compress(stream_payload(600 * 1024));
  const OnDisk disk(stored);
  // The source claims 100 bytes more than the file holds, as if the file had shrunk after it was
  // measured.
  const FileSource promised(disk.file, stored.size() + 100, "g.omb");
  SectionStream stream = stream_of(promised, std::nullopt);
  // Larger than the 600 KiB payload, so the read cannot stop at a full buffer before it meets the
  // missing bytes.
  std::vector<std::uint8_t> out(700 * 1024);
  auto read = stream.read(out);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message(), fmt::format("file is truncated — it ended at {} bytes while it was read", stored.size()));
}

// Tables whose records cross the stream's window many times, one record larger than the
// window itself among them.
std::vector<std::uint8_t> windowed_topology(storage::StringInterner& interner) {
  storage::StableGraph graph;
  const auto key = [&](std::string_view name) { return *interner.get_or_intern(name); };
  std::vector<std::uint32_t> nodes;
  for (std::int64_t i = 0; i < 3000; ++i) {
    // Node 1500 carries this 1.5 MiB text twice, as its title and as a property; the other nodes
    // hold a few characters.
    const std::string text = i == 1500 ? std::string(1500 * 1024, 'x') : "track " + std::to_string(i);
    storage::PropertyMap props{{key("name"), Value::string(text)}};
    nodes.push_back(*graph.add_node(
        storage::NodeData{Value::int64(i), Value::string(text), key("Track"), storage::PropertyStorage(props)}));
  }
  for (std::uint32_t k = 0; k < 60000; ++k) {
    std::vector<storage::KeyValue> props{{key("w"), Value::int64(k)}};
    // Endpoints wrap around the 3000 nodes and include self-loops: k = 500 links node 500 to 3500
    // % 3000 = 500.
    const auto edge = *graph.add_edge(nodes[k % 3000], nodes[(k * 7) % 3000],
                                      storage::EdgeData{key(k % 3 ? "BY" : "NEXT"), dir_graph::EdgeProperties(props)});
    // Removing every eleventh edge while building, and a node afterwards, makes the codec handle
    // tables that were not only appended to.
    if (k % 11 == 0) graph.remove_edge(edge);
  }
  // This node still has edges when it goes, such as k = 17, which leads to node 119.
  graph.remove_node(nodes[17]);
  storage::SerializeInternerScope names(interner);
  return *encode_topology(graph);
}

// Turns a decoded graph back into bytes, so two graphs can be compared as payloads. The names come
// from the interner decoded along with the graph, not from the one that built it.
std::vector<std::uint8_t> encoded_again(const DecodedTopology& topology) {
  storage::SerializeInternerScope names(topology.interner);
  return *encode_topology(topology.graph);
}

TEST(SectionStream, TheTopologyDecodedAsItStreamsIsTheTopologyDecodedWhole) {
  storage::StringInterner interner;
  const auto payload = windowed_topology(interner);
  const auto stored = *zstd_compress(payload);
  // Decoding the payload whole first shows that it is valid, so a later failure points to the
  // streaming.
  const auto whole = decode_topology(payload);
  ASSERT_TRUE(whole.has_value()) << whole.error().message();
  const OnDisk disk(stored);
  const FileSource sources[] = {FileSource(Bytes(stored)), FileSource(disk.file, stored.size(), "section")};
  for (const FileSource& source : sources) {
    SectionCursor cursor(source, 0, {{"topology", crc32_ieee(stored)}});
    auto stream = cursor.open(stored.size(), "topology", kCodecPayloadLimit);
    ASSERT_TRUE(stream.has_value());
    const auto streamed = decode_topology(*stream);
    ASSERT_TRUE(streamed.has_value()) << streamed.error().message();
    EXPECT_EQ(encoded_again(*streamed), payload);
  }
  // The same payload with a byte after its last record, and cut short of it.
  auto longer = payload;
  longer.push_back(0);
  const std::vector<std::uint8_t> shorter(payload.begin(), payload.end() - 1);
  for (const auto& bytes : {longer, shorter}) {
    const auto compressed = *zstd_compress(bytes);
    // No digest is given, so the refusal comes from decoding.
    SectionCursor cursor(Bytes(compressed), 0, {});
    auto stream = cursor.open(compressed.size(), "topology", kCodecPayloadLimit);
    const auto streamed = decode_topology(*stream);
    // Decoding from memory gives the bare reason; the streamed refusal must be that same reason
    // after the section's name.
    const auto decoded = decode_topology(bytes);
    ASSERT_FALSE(streamed.has_value());
    ASSERT_FALSE(decoded.has_value());
    // The stream knows the section it reads, and names it.
    EXPECT_EQ(streamed.error().message(),
              "the 'topology' section of this .omb file cannot be decoded: " + decoded.error().message());
  }
}

// A graph whose column section holds a column of several MiB: a load read from the file
// gives what a load of the same bytes in memory gives.
TEST(SectionStream, AFileReadInPlaceLoadsAsTheSameBytesInMemory) {
  TempDir dir;
  testing::OmbFixture f;
  for (std::int64_t i = 0; i < 150000; ++i) {
    f.node("T", Value::int64(i), Value::string(fmt::format("t{}", i)),
           {{f.key("s"), Value::string(fmt::format("value number {}", i * 7))}, {f.key("n"), Value::int64(-i)}});
  }
  // No node has `declared_only`; it exists only in the metadata, so the load itself has to add its
  // column.
  f.metadata.node_type_metadata = {{"T", {{"s", "string"}, {"n", "int64"}, {"declared_only", "float64"}}}};
  const auto path = f.write(dir / "g.omb");
  const auto bytes = f.bytes();
  auto from_file = load_file_with(path, {});
  auto from_memory = load_portable_container(Bytes(bytes), "v6", {});
  ASSERT_TRUE(from_file.has_value()) << from_file.error().message();
  ASSERT_TRUE(from_memory.has_value()) << from_memory.error().message();
  // The first node, one in the middle and the last of 150000. Expected values follow from the
  // index: node 76543 holds "value number 535801" and -76543.
  for (const std::uint32_t node : {0u, 76543u, 149999u}) {
    for (const auto* graph : {&**from_file, &**from_memory}) {
      const auto view = graph->backend.node_view(node);
      ASSERT_TRUE(view.has_value());
      EXPECT_EQ(datatypes::debug_string(*view->get_value(storage::InternedKey::from_name("s"))),
                datatypes::debug_string(Value::string(fmt::format("value number {}", node * 7))));
      // The index is widened to a signed 64-bit value before the minus, because negating an
      // unsigned 32-bit 1 would give 4294967295.
      EXPECT_EQ(datatypes::debug_string(*view->get_value(storage::InternedKey::from_name("n"))),
                datatypes::debug_string(Value::int64(-std::int64_t{node})));
      EXPECT_EQ(datatypes::debug_string(*view->title()), datatypes::debug_string(Value::string(fmt::format("t{}", node))));
    }
  }
  // The payload's columns in its order, then the declared column it lacks.
  for (const auto* graph : {&**from_file, &**from_memory}) {
    // from_name makes the key from the text alone, so the same lookup works in both graphs though
    // each was loaded separately.
    const auto keys = graph->backend.column_stores().at(storage::InternedKey::from_name("T"))->schema()->keys();
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[2], storage::InternedKey::from_name("declared_only"));
  }
}

}  // namespace
}  // namespace ombrel::graph::io
