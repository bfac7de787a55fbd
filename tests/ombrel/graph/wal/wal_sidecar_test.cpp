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

std::expected<FrameScan, IoError> scan_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  BufferedReader in(fd);
  auto scan = scan_frames(in, fs::file_size(path));
  ::close(fd);
  return scan;
}

const WalFrame kOne{1, {U32Value{1}}};
const WalFrame kTwo{2, {DefineOntology{"{}"}}};
const WalFrame kThree{3, {}};

std::string prefix(const std::string& text, std::size_t n) { return text.substr(0, std::min(n, text.size())); }

constexpr std::string_view kTorn = "[ombrel] WAL recovery stopped at a torn/corrupt frame at byte offset ";
constexpr std::string_view kMid = "[ombrel] WAL recovery stopped at a corrupt frame at byte offset ";

TEST(WalSidecar, DamagedSidecarsScanAndReopenAsTheirDamageAllows) {
  const Bytes one = framed(kOne);
  const std::uint64_t after_one = 5 + one.size();
  Bytes torn_length = {0x09, 0x00};
  Bytes zero_length = {0, 0, 0, 0, 0, 0, 0, 0, 'x', 'y'};
  Bytes huge_length = {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 'x'};
  Bytes garbage = {'g', 'a', 'r', 'b', 'a', 'g', 'e'};
  struct Case {
    const char* name;
    Bytes bytes;
    std::size_t frames;
    std::optional<std::string> warning;  // its start
    std::uint64_t valid_len;
    bool non_tail;
  };
  const std::string torn_one = std::string(kTorn) + std::to_string(after_one) + " (of ";
  const Case cases[] = {
      {"bare header", sidecar_bytes({}), 0, std::nullopt, 5, false},
      {"intact frames", sidecar_bytes({one, framed(kTwo)}), 2, std::nullopt, 5 + one.size() + framed(kTwo).size(), false},
      {"torn length field", sidecar_bytes({one, torn_length}), 1, torn_one, after_one, false},
      {"bad checksum at the end", sidecar_bytes({one, framed(kTwo, 1)}), 1, torn_one, after_one, false},
      {"bad checksum before an intact frame", sidecar_bytes({one, framed(kTwo, 1), framed(kThree)}), 1,
       std::string(kMid) + std::to_string(after_one) + " (of ", after_one, true},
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
    EXPECT_EQ(scan->valid_len, c.valid_len);
    EXPECT_EQ(scan->non_tail_damage, c.non_tail);
    EXPECT_EQ(scan->codec, c.bytes[4]);

    auto opened = Wal::open_for_append(path);
    if (c.non_tail) {
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error().message(),
                "WAL corruption at byte offset " + std::to_string(c.valid_len) + " ends before EOF (" +
                    std::to_string(c.bytes.size()) +
                    " bytes); refusing to append or truncate non-tail damage. Recover the sidecar or move it aside "
                    "explicitly.");
      EXPECT_EQ(read_bytes(path), c.bytes);
      continue;
    }
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    Bytes repaired(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(c.valid_len));
    repaired[4] = 7;
    EXPECT_EQ(read_bytes(path), repaired);
    ASSERT_TRUE(std::move(*opened).reset_to_header());
    EXPECT_EQ(read_bytes(path), sidecar_bytes({}));
  }
}

TEST(WalSidecar, MidFileWarningCountsLaterFramesAndDiscardedBytes) {
  TempDir dir;
  const fs::path path = dir / "g.omb-wal";
  const Bytes bytes = sidecar_bytes({framed(kOne), framed(kTwo, 1), framed(kThree)});
  write_bytes(path, bytes);
  const std::uint64_t stop = 5 + framed(kOne).size();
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
    EXPECT_EQ(read_bytes(path), c.rewritten ? sidecar_bytes({}) : bytes);
    if (!c.rewritten) {
      EXPECT_EQ(opened.error().message(), path.string() +
                                              " is not a ombrel WAL file (bad magic) and is not empty; refusing to "
                                              "overwrite it. Move the file aside if it is stale.");
    }
  }
  const fs::path missing = dir / "new.omb-wal";
  ASSERT_TRUE(Wal::open_for_append(missing));
  EXPECT_EQ(read_bytes(missing), sidecar_bytes({}));
}

TEST(WalSidecar, HeaderChecksNameTheirFailure) {
  EXPECT_EQ(wal_path("dir/music.omb"), fs::path("dir/music.omb-wal"));
  EXPECT_EQ(crc32(Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0xCBF43926u);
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
  EXPECT_EQ(read_sidecar(sidecar)->size(), 0u);
  EXPECT_EQ(unrecovered_sidecar(graph, 0).value(), std::nullopt);

  write_bytes(sidecar, sidecar_bytes({framed(WalFrame{3, {}}), framed(WalFrame{7, {}})}));
  EXPECT_EQ(unrecovered_sidecar(graph, 7).value(), std::nullopt);
  EXPECT_EQ(unrecovered_sidecar(graph, 6).value(), sidecar);

  write_bytes(sidecar, sidecar_bytes({framed(WalFrame{3, {}}), framed(WalFrame{7, {}}, 1), framed(WalFrame{9, {}})}));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(unrecovered_sidecar(graph, 3).value(), std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind(kMid, 0), 0u);

  const std::string head = "failed to read the write-ahead log at '" + sidecar.string() + "': ";
  write_bytes(sidecar, Bytes{'O', 'W', 'A', 'L'});
  EXPECT_EQ(read_sidecar(sidecar).error(),
            (DurabilityError{DurabilityError::Kind::Io, head + "failed to fill whole buffer"}));
  write_bytes(sidecar, sidecar_bytes({}, 9));
  EXPECT_EQ(read_sidecar(sidecar).error().message, head + wal_codec(9).error().message());
}

}  // namespace
}  // namespace ombrel::graph::wal
