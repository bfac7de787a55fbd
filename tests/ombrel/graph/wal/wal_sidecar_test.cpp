/*
 * Checks the log sidecar as a file: a five-byte header followed by length- and checksum-framed
 * records. scan_frames reads up to the first damaged record and reports how far the file is valid,
 * a warning, and whether intact frames still follow. Wal::open_for_append builds on that verdict:
 * it cuts a torn tail and sets the current codec byte, but refuses and leaves the file alone when
 * the damage is not at the tail. The last test covers the read-only path, which compares a
 * sidecar's sequence numbers with a checkpoint. Most tests write their bytes first, scan, and then
 * open, since opening may change the file.
 */
#include "ombrel/graph/wal/wal_sidecar.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>
#include <iterator>

#include "frame_writer.hpp"
#include "ombrel/graph/storage/temp_dir.hpp"
#include "ombrel/graph/wal/durability.hpp"
#include "ombrel/graph/storage/file_bytes.hpp"

namespace ombrel::graph::wal {
namespace {

namespace fs = std::filesystem;
using storage::testing::read_bytes;
using storage::testing::write_bytes;
using Bytes = std::vector<std::uint8_t>;
using storage::testing::TempDir;
using testing::framed;
using testing::sidecar_bytes;

// Scans a file from its start with a fresh descriptor. The descriptor is closed before returning,
// so the result must not depend on it.
std::expected<FrameScan, IoError> scan_file(const fs::path& path, FrameDecode decode = FrameDecode::Keep) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  BufferedReader in(fd);
  auto scan = scan_frames(in, fs::file_size(path), decode);
  ::close(fd);
  return scan;
}

const WalFrame kOne{1, {U32Value{1}}};
const WalFrame kTwo{2, {DefineOntology{"{}"}}};
// Holds no operations, so its payload is two bytes and its framed form ten: four of length, four
// of checksum, two of payload.
const WalFrame kThree{3, {}};

// A frame whose length field is replaced by `length`.
Bytes with_length(Bytes frame, std::uint32_t length) {
  // The checksum and payload stay as they were, so the bytes of the frame remain in the file while
  // its stated end is wrong.
  for (int i = 0; i < 4; ++i) frame[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
  return frame;
}

std::string prefix(const std::string& text, std::size_t n) { return text.substr(0, std::min(n, text.size())); }

std::vector<std::uint64_t> lsns(const FrameScan& scan) {
  std::vector<std::uint64_t> out;
  // Sequence numbers are filled in when frames are merely checked as well, which lets both scan
  // modes be compared through them.
  for (const auto& frame : scan.frames) out.push_back(frame.lsn);
  return out;
}

// A scan that only checks frames stops where the full one does, for the same reason.
void expect_checked_like_kept(const FrameScan& kept, const fs::path& path) {
  auto checked = scan_file(path, FrameDecode::Check);
  ASSERT_TRUE(checked.has_value()) << checked.error().message();
  EXPECT_EQ(lsns(*checked), lsns(kept));
  EXPECT_EQ(checked->warning, kept.warning);
  EXPECT_EQ(checked->valid_len, kept.valid_len);
  EXPECT_EQ(checked->non_tail_damage, kept.non_tail_damage);
}

// The two openings tell the verdicts apart: "torn/corrupt" when no later frame decodes, plain
// "corrupt" when at least one does.
constexpr std::string_view kTorn = "[ombrel] WAL recovery stopped at a torn/corrupt frame at byte offset ";
constexpr std::string_view kMid = "[ombrel] WAL recovery stopped at a corrupt frame at byte offset ";

TEST(WalSidecar, DamagedSidecarsScanAndReopenAsTheirDamageAllows) {
  const Bytes one = framed(kOne);
  // Offset just past the five-byte header and the first frame, which is where the scan must stop
  // in the cases whose second record is damaged.
  const std::uint64_t after_one = 5 + one.size();
  Bytes torn_length = {0x09, 0x00};
  // The checksum here is right: CRC-32 of no bytes is 0. A zero length must therefore be refused
  // for itself, not through a mismatch.
  Bytes zero_length = {0, 0, 0, 0, 0, 0, 0, 0, 'x', 'y'};
  // Little-endian 0x7FFFFFFF, far more than the file holds.
  Bytes huge_length = {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 'x'};
  Bytes garbage = {'g', 'a', 'r', 'b', 'a', 'g', 'e'};
  struct Case {
    const char* name;
    Bytes bytes;
    std::size_t frames;
    std::optional<std::string> warning;  // its start
    std::uint64_t valid_len;
    bool non_tail;
    std::size_t later = 0;  // frames after the damage that decode
  };
  const std::string torn_one = std::string(kTorn) + std::to_string(after_one) + " (of ";
  // With an intact frame behind the damage, the damage counts as non-tail however the record was
  // broken. With none, it depends on whether the record's end is known: a bad checksum with a
  // believable length and garbage after it is non-tail, while a zero or oversized length gives no
  // end and is taken as a torn tail. A length of 3 cuts the payload short, so its checksum fails
  // and the search has to find the next frame from there.
  const Case cases[] = {
      {"bare header", sidecar_bytes({}), 0, std::nullopt, 5, false},
      {"intact frames", sidecar_bytes({one, framed(kTwo)}), 2, std::nullopt, 5 + one.size() + framed(kTwo).size(), false},
      {"torn length field", sidecar_bytes({one, torn_length}), 1, torn_one, after_one, false},
      {"bad checksum at the end", sidecar_bytes({one, framed(kTwo, 1)}), 1, torn_one, after_one, false},
      {"bad checksum before an intact frame", sidecar_bytes({one, framed(kTwo, 1), framed(kThree)}), 1,
       std::string(kMid) + std::to_string(after_one) + " (of ", after_one, true, 1},
      {"zero length before intact frames", sidecar_bytes({one, with_length(framed(kTwo), 0), framed(kThree), one}), 1,
       std::string(kMid) + std::to_string(after_one) + " (of ", after_one, true, 2},
      {"length beyond the file before an intact frame",
       sidecar_bytes({one, with_length(framed(kTwo), 0x01000000), framed(kThree)}), 1,
       std::string(kMid) + std::to_string(after_one) + " (of ", after_one, true, 1},
      {"shortened length before an intact frame", sidecar_bytes({one, with_length(framed(kTwo), 3), framed(kThree)}),
       1, std::string(kMid) + std::to_string(after_one) + " (of ", after_one, true, 1},
      {"bad checksum before garbage", sidecar_bytes({one, framed(kTwo, 1), garbage}), 1, torn_one, after_one, true},
      {"zero length", sidecar_bytes({one, zero_length}), 1, torn_one, after_one, false},
      {"length beyond the file", sidecar_bytes({one, huge_length}), 1, torn_one, after_one, false},
      {"codec byte 2", sidecar_bytes({one}, 2), 1, std::nullopt, after_one, false},
      {"codec byte 6", sidecar_bytes({one, torn_length}, 6), 1, torn_one, after_one, false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / "g.omb-wal";
    write_bytes(path, c.bytes);
    // Scanning comes before open_for_append, which rewrites the file in the repairable cases.
    auto scan = scan_file(path);
    ASSERT_TRUE(scan.has_value()) << scan.error().message();
    EXPECT_EQ(scan->frames.size(), c.frames);
    if (c.frames > 0) {
      EXPECT_EQ(scan->frames[0], kOne);
    }
    EXPECT_EQ(scan->warning.has_value(), c.warning.has_value());
    if (c.warning && scan->warning) {
      EXPECT_EQ(prefix(*scan->warning, c.warning->size()), *c.warning);
    }
    EXPECT_EQ(scan->file_len, c.bytes.size());
    // valid_len is the end of the last good frame, or 5 for a bare header, and is the length kept
    // by a repair.
    EXPECT_EQ(scan->valid_len, c.valid_len);
    EXPECT_EQ(scan->non_tail_damage, c.non_tail);
    EXPECT_EQ(scan->later_frames, c.later);
    // The scan reports the codec byte as found, and reopening is what raises 2 or 6 to 7.
    EXPECT_EQ(scan->codec, c.bytes[4]);
    expect_checked_like_kept(*scan, path);

    auto opened = Wal::open_for_append(path);
    // Non-tail damage takes one of two messages: with later frames it names the file and counts
    // them, otherwise it gives the offset and the file size. Both refuse to append.
    if (c.non_tail) {
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error().message(),
                c.later > 0 ? fmt::format("the write-ahead log at '{}' is damaged at byte offset {} and {} intact "
                                          "frame(s) after it still decode; refusing to append or truncate non-tail "
                                          "damage, which would discard them. Recover the sidecar or move it aside "
                                          "explicitly.",
                                          path.string(), c.valid_len, c.later)
                            : "WAL corruption at byte offset " + std::to_string(c.valid_len) + " ends before EOF (" +
                                  std::to_string(c.bytes.size()) +
                                  " bytes); refusing to append or truncate non-tail damage. Recover the sidecar or "
                                  "move it aside explicitly.");
      // A refusal must leave the bytes untouched, so that the frames past the damage can still be
      // recovered.
      EXPECT_EQ(read_bytes(path), c.bytes);
      continue;
    }
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    // The repaired file is the valid prefix with the codec byte set to 7. For "codec byte 6" with
    // a torn length field, the two stray bytes go and the header changes.
    Bytes repaired(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(c.valid_len));
    repaired[4] = 7;
    EXPECT_EQ(read_bytes(path), repaired);
    // Resetting consumes the handle, hence the move, and leaves a bare header with the current
    // codec.
    ASSERT_TRUE(std::move(*opened).reset_to_header());
    EXPECT_EQ(read_bytes(path), sidecar_bytes({}));
  }
}

// Letters that differ from frame to frame, so bytes misplaced by a reader fail the checksum.
std::string varied_text(std::size_t size, std::uint64_t seed) {
  std::string text(size, 'a');
  // 31 leaves 5 modulo 26 and shares no factor with it, so 26 different letters pass before the
  // pattern repeats. With seed 1 the text starts 'h' (7), 'm' (38 % 26 = 12), and the next seed
  // shifts it all by 7 letters.
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 31 + seed * 7) % 26);
  return text;
}

TEST(WalSidecar, FramesAcrossAndBeyondTheReadBufferScanWhole) {
  // Small frames run past the reader's buffer, then one frame is larger than the buffer itself.
  std::vector<Bytes> pieces;
  std::vector<std::uint64_t> expected;
  std::size_t length = kWalHeaderSize;
  // Stops once the small frames reach more than 4096 bytes past the buffer's capacity, so the
  // reader has to refill in the middle of the run.
  for (std::uint64_t lsn = 1; length <= BufferedReader::kCapacity + 4096; ++lsn) {
    // The size changes by a byte from frame to frame, so frames do not fall at regular offsets in
    // the buffer.
    pieces.push_back(framed(WalFrame{lsn, {DefineOntology{varied_text(3000 + lsn % 7, lsn)}}}));
    expected.push_back(lsn);
    length += pieces.back().size();
  }
  // The large frame starts here, and this is also the valid length once that frame is cut.
  const std::uint64_t big_at = length;
  pieces.push_back(framed(WalFrame{9999, {DefineOntology{varied_text(BufferedReader::kCapacity + 100, 0)}}}));
  Bytes bytes = sidecar_bytes({});
  for (const auto& piece : pieces) bytes.insert(bytes.end(), piece.begin(), piece.end());

  TempDir dir;
  const fs::path path = dir / "g.omb-wal";
  write_bytes(path, bytes);
  auto whole = scan_file(path);
  ASSERT_TRUE(whole.has_value());
  expected.push_back(9999);
  EXPECT_EQ(lsns(*whole), expected);
  // Confirms that the oversized text arrived whole, not merely that its sequence number was read.
  EXPECT_EQ(std::get<DefineOntology>(whole->frames.back().ops[0]).document.size(), BufferedReader::kCapacity + 100);
  EXPECT_EQ(whole->warning, std::nullopt);
  expect_checked_like_kept(*whole, path);

  // The stated length now reaches 10 bytes beyond the file's end, so the frame is a torn tail and
  // the small frames before it stay valid.
  bytes.resize(bytes.size() - 10);  // the large frame's payload is cut short
  write_bytes(path, bytes);
  auto torn = scan_file(path);
  ASSERT_TRUE(torn.has_value());
  expected.pop_back();
  EXPECT_EQ(lsns(*torn), expected);
  EXPECT_EQ(torn->valid_len, big_at);
  EXPECT_EQ(prefix(torn->warning.value_or(""), kTorn.size()), kTorn);
  expect_checked_like_kept(*torn, path);
}

TEST(WalSidecar, FramesAfterADamagedLengthAreFoundPastLargeStretches) {
  // The damaged frame hides more than the search reads at once, and the frame found after it is
  // larger than that too.
  const std::size_t large = (std::size_t{9} << 20);
  // The zero length hides where this frame ends, so the next one can't be reached by skipping and
  // has to be searched for through the whole payload.
  const Bytes hidden = with_length(framed(WalFrame{2, {DefineOntology{varied_text(large, 2)}}}), 0);
  const Bytes found = framed(WalFrame{3, {DefineOntology{varied_text(large / 2, 3)}}});
  const Bytes bytes = sidecar_bytes({framed(kOne), hidden, found, framed(WalFrame{4, {}})});
  TempDir dir;
  const fs::path path = dir / "g.omb-wal";
  write_bytes(path, bytes);
  auto scan = scan_file(path, FrameDecode::Check);
  ASSERT_TRUE(scan.has_value());
  EXPECT_EQ(lsns(*scan), std::vector<std::uint64_t>{1});
  EXPECT_EQ(scan->later_frames, 2u);
  // The later frames are 3 and 4, and later_lsn is that of the last one found.
  EXPECT_EQ(scan->later_lsn, 4u);
  EXPECT_TRUE(scan->non_tail_damage);

  // Cut inside the large frame, the same damage is a torn tail.
  write_bytes(path, Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(5 + framed(kOne).size() + large)));
  auto torn = scan_file(path, FrameDecode::Check);
  ASSERT_TRUE(torn.has_value());
  // The cut falls inside the hidden frame, because its eight bytes of length and checksum plus its
  // payload exceed `large`. Nothing intact is left after the damage, so the same zero length now
  // counts as a torn tail.
  EXPECT_EQ(torn->later_frames, 0u);
  EXPECT_FALSE(torn->non_tail_damage);
  EXPECT_EQ(prefix(torn->warning.value_or(""), kTorn.size()), kTorn);
}

TEST(WalSidecar, AnAppendOpenRefusesASidecarReplacedAfterItsRepair) {
  TempDir dir;
  const fs::path path = dir / "g.omb-wal";
  const fs::path other = dir / "other";
  const Bytes replacement = sidecar_bytes({framed(kTwo)});
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Each start state leads to a different repair before the append open: creating the file,
  // cutting its tail or changing its codec byte. Empty bytes stand for no file at all.
  const Case cases[] = {
      {"missing", {}},
      {"torn tail", sidecar_bytes({framed(kOne), {0x09, 0x00}})},
      {"codec byte 3", sidecar_bytes({framed(kOne)}, 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case leaves its replacement at this path, and "missing" and the others need to
    // start without it.
    fs::remove(path);
    if (!c.bytes.empty()) write_bytes(path, c.bytes);
    // The callback swaps the file while the open is under way. Writing beside it and renaming puts
    // a different file under the same name, where writing in place would have kept its identity.
    auto opened = Wal::open_for_append(path, [&] {
      write_bytes(other, replacement);
      fs::rename(other, path);
    });
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message(), "WAL identity changed before append open; refusing to append");
    // The replacement is a valid log, yet it must be neither appended to nor altered, since the
    // repair was made on another file.
    EXPECT_EQ(read_bytes(path), replacement);
  }
  // With a callback that does nothing the same path opens. That shows the refusal above came from
  // the swap and not from the replacement's content, which is intact and already at codec 7.
  auto kept = Wal::open_for_append(path, [] {});
  ASSERT_TRUE(kept.has_value()) << kept.error().message();
  EXPECT_EQ(read_bytes(path), replacement);
}

TEST(WalSidecar, MidFileWarningCountsLaterFramesAndDiscardedBytes) {
  TempDir dir;
  const fs::path path = dir / "g.omb-wal";
  const Bytes bytes = sidecar_bytes({framed(kOne), framed(kTwo, 1), framed(kThree)});
  write_bytes(path, bytes);
  // The damaged frame begins here, so the discarded bytes include it as well as the intact frame
  // after it.
  const std::uint64_t stop = 5 + framed(kOne).size();
  // The whole warning is compared, including the count of recovered frames, which appears at both
  // ends of the text, and the dash, which is not ASCII.
  EXPECT_EQ(scan_file(path)->warning,
            fmt::format("[ombrel] WAL recovery stopped at a corrupt frame at byte offset {} (of {}); recovered 1 intact "
                        "frame(s) before it. At least 1 later frame(s) still decode cleanly, and all {} byte(s) from "
                        "the stop point to the end of the file are discarded: a frame's effect depends on every frame "
                        "before it, so the log cannot be trusted past the corruption. This looks like mid-file damage "
                        "rather than a crash tail — committed work is being dropped. Check the storage this log lives "
                        "on, and treat the last checkpoint plus the 1 recovered frame(s) as the surviving state.",
                        stop, bytes.size(), bytes.size() - stop));
}

TEST(WalSidecar, ShortOrForeignHeadersAreRewrittenOnlyWhenTheyHoldNothing) {
  struct Case {
    const char* name;
    std::string bytes;
    bool rewritten;
  };
  // Up to five bytes, the size of a header, leave no room for a frame, so the file may be
  // rewritten even if its magic is foreign. One byte more and a foreign file is kept and the open
  // refused.
  const Case cases[] = {
      {"empty", "", true},           {"four bytes OWAL", "OWAL", true}, {"two bytes", "OW", true},
      {"five foreign bytes", "XXXXX", true}, {"six foreign bytes", "XXXXXX", false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / "g.omb-wal";
    const Bytes bytes(c.bytes.begin(), c.bytes.end());
    write_bytes(path, bytes);
    auto opened = Wal::open_for_append(path);
    EXPECT_EQ(opened.has_value(), c.rewritten);
    // Either a fresh bare header or exactly the old bytes: a refused open may not leave a partly
    // written file.
    EXPECT_EQ(read_bytes(path), c.rewritten ? sidecar_bytes({}) : bytes);
    if (!c.rewritten) {
      EXPECT_EQ(opened.error().message(), path.string() +
                                              " is not a ombrel WAL file (bad magic) and is not empty; refusing to "
                                              "overwrite it. Move the file aside if it is stale.");
    }
  }
  // A path with no file behind it is not an error: opening creates the log with just a header.
  const fs::path missing = dir / "new.omb-wal";
  ASSERT_TRUE(Wal::open_for_append(missing));
  EXPECT_EQ(read_bytes(missing), sidecar_bytes({}));
}

TEST(WalSidecar, HeaderChecksNameTheirFailure) {
  // The suffix goes after the full file name, so ".omb" stays in place.
  EXPECT_EQ(wal_path("dir/music.omb"), fs::path("dir/music.omb-wal"));
  // The standard check value of CRC-32 over the digits 1 to 9, which ties the function to the
  // common polynomial and bit order.
  EXPECT_EQ(crc32(Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0xCBF43926u);
  // 2 to 7 are the accepted versions. The next lines take one above that range and one below, each
  // with its own message.
  for (std::uint8_t codec = 2; codec <= 7; ++codec) EXPECT_TRUE(wal_codec(codec));
  EXPECT_EQ(wal_codec(9).error().message(),
            "unsupported WAL format version 9 (this build reads v2-v7). A WAL newer than the binary cannot be replayed "
            "safely: open the graph with a matching ombrel build to recover it, or delete the '-wal' sidecar to "
            "discard work committed since the last save() checkpoint.");
  EXPECT_NE(wal_codec(1).error().message().find("WAL format v1"), std::string::npos);
  sync_parent_dir("bare-name");  // no directory part: nothing to synchronise
}

TEST(DurabilityRead, SidecarsCountOnlyIntactFramesAboveTheCheckpoint) {
  TempDir dir;
  const fs::path graph = dir / "g.omb";
  const fs::path sidecar = dir / "g.omb-wal";
  // A sidecar that does not exist reads as an empty log, and so nothing is left to recover.
  EXPECT_EQ(read_sidecar(sidecar)->size(), 0u);
  EXPECT_EQ(unrecovered_sidecar(graph, 0).value(), std::nullopt);

  write_bytes(sidecar, sidecar_bytes({framed(WalFrame{3, {}}), framed(WalFrame{7, {}})}));
  // A frame counts when its sequence number is above the checkpoint. At 7 both frames are already
  // covered, while at 6 frame 7 is not, and the sidecar's path is returned.
  EXPECT_EQ(unrecovered_sidecar(graph, 7).value(), std::nullopt);
  EXPECT_EQ(unrecovered_sidecar(graph, 6).value(), sidecar);

  // Frames past damage count too: the damaged one lies between their sequence numbers.
  for (const Bytes& damaged : {framed(WalFrame{7, {}}, 1), with_length(framed(WalFrame{7, {}}), 0)}) {
    write_bytes(sidecar, sidecar_bytes({framed(WalFrame{3, {}}), damaged, framed(WalFrame{9, {}})}));
    ::testing::internal::CaptureStderr();
    // Frame 3 is covered by the checkpoint and frame 7 is damaged, so frame 9, past the damage, is
    // what makes the sidecar count.
    EXPECT_EQ(unrecovered_sidecar(graph, 3).value(), sidecar);
    EXPECT_EQ(unrecovered_sidecar(graph, 9).value(), std::nullopt);
    // rfind from position 0 gives 0 exactly when the text begins with kMid. The capture is ended
    // inside the loop so that the next round can start its own.
    EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind(kMid, 0), 0u);
  }

  const std::string head = "failed to read the write-ahead log at '" + sidecar.string() + "': ";
  // Reading is stricter than opening for append: four bytes are too short for a header and give an
  // error here, while open_for_append would rewrite such a file.
  write_bytes(sidecar, Bytes{'O', 'W', 'A', 'L'});
  EXPECT_EQ(read_sidecar(sidecar).error(),
            (DurabilityError{DurabilityError::Kind::Io, head + "failed to fill whole buffer"}));
  write_bytes(sidecar, sidecar_bytes({}, 9));
  // The codec error is passed on unchanged behind the prefix that names the sidecar, so the reader
  // still learns which version was found.
  EXPECT_EQ(read_sidecar(sidecar).error().message, head + wal_codec(9).error().message());
}

}  // namespace
}  // namespace ombrel::graph::wal
