/*
 * Checks the playlist text on in-memory entries first, then the writer on real files in a
 * temporary folder. The text tests build a one-entry playlist and mostly cut out its second line,
 * so a rule about seconds or labels can be tested apart from the rest. The write tests share one
 * pair of entries and one expected text, so those two must change together. The failure tests look
 * at the error and, in part, at what is left on disk.
 */
#include "cadentia/playlist/m3u8.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "cadentia/playlist/folder_names.hpp"
#include "cadentia/playlist/unprivileged.hpp"
#include "cadentia/support/temp_dir.hpp"

namespace cadentia::playlist {
namespace {

namespace fs = std::filesystem;
using cadentia::testing::read_file;
using cadentia::testing::TempDir;
using cadentia::testing::write_file;

// The path text is a separate argument, matched to the entry by index. It needs a named local
// because the span only points at it and must stay valid until m3u8_body returns.
std::string body_of(const PlaylistEntry& entry) {
  const std::string path = entry.path.string();
  return m3u8_body(std::span(&entry, 1), std::span(&path, 1));
}

// The "#EXTINF:" line of a one-entry playlist, without its line feed.
std::string extinf_of(const PlaylistEntry& entry) {
  const std::string body = body_of(entry);
  // The header "#EXTM3U" and its line feed take eight bytes, so start is 8 for a well-formed body
  // and the cut runs up to the next line feed.
  const std::size_t start = body.find('\n') + 1;
  return body.substr(start, body.find('\n', start) - start);
}

TEST(M3u8, SecondsRoundHalvesAwayFromZeroAndNegativeOrUnknownIsMinusOne) {
  // 0.5 giving 1 rules out rounding halves to even. -0.4 would round to zero, so the sign has to
  // be tested before rounding, while -0.0 is not below zero and stays 0. 3e30 does not fit in 64
  // bits and is clamped to the largest value, but infinity counts as unknown, so it must be caught
  // before the clamp.
  const std::pair<std::optional<float>, std::int64_t> cases[] = {
      {245.5f, 246},
      {245.4f, 245},
      {0.5f, 1},
      {0.0f, 0},
      {-0.0f, 0},
      {-3.0f, -1},
      {-0.4f, -1},
      {std::numeric_limits<float>::quiet_NaN(), -1},
      {std::numeric_limits<float>::infinity(), -1},
      {std::nullopt, -1},
      {3e30f, std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& [duration, seconds] : cases) {
    SCOPED_TRACE(duration ? std::to_string(*duration) : "none");
    EXPECT_EQ(extinf_of({.content_hash = "h", .path = "/m/a.mp3", .title = "T", .duration_sec = duration}),
              "#EXTINF:" + std::to_string(seconds) + ",T");
  }
}

TEST(M3u8, LabelsFromTagsOrTheFileName) {
  struct Case {
    std::optional<std::string> artist;
    std::optional<std::string> title;
    std::string path;
    std::string label;
  };
  // The artist is used only together with a title: with no title, or a blank one, the file name
  // takes over. Trimming covers Unicode spaces such as U+3000 and U+00A0. A trailing slash still
  // yields "folder", although std::filesystem gives such a path an empty filename(), and paths
  // that name nothing become "unknown".
  const Case cases[] = {
      {" Artist ", " Title", "/m/a.mp3", "Artist - Title"},
      {"\u3000Artist\u00a0", "Title\n", "/m/a.mp3", "Artist - Title"},
      {std::nullopt, "Only, title", "/m/a.mp3", "Only, title"},
      {"Artist", std::nullopt, "/music/a/b.mp3", "b.mp3"},
      {"Artist", "  ", "/music/a/b.mp3", "b.mp3"},
      {std::nullopt, std::nullopt, "/m/\xff.mp3", "\uFFFD.mp3"},
      {std::nullopt, std::nullopt, "/m/folder/", "folder"},
      {std::nullopt, std::nullopt, "/", "unknown"},
      {std::nullopt, std::nullopt, "/m/..", "unknown"},
      {std::nullopt, std::nullopt, "", "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.label);
    EXPECT_EQ(extinf_of({.content_hash = "h", .path = c.path, .artist = c.artist, .title = c.title}),
              "#EXTINF:-1," + c.label);
  }
}

TEST(M3u8, BodyLines) {
  const PlaylistEntry bare{.content_hash = "h", .path = "/music/a/b.mp3"};
  EXPECT_EQ(body_of(bare), "#EXTM3U\n#EXTINF:-1,b.mp3\n/music/a/b.mp3\n");
  const PlaylistEntries two{bare, {.content_hash = "i", .path = "/x.mp3", .duration_sec = 2.0f}};
  const std::vector<std::string> one_path{"relative.mp3"};
  // The path line comes from the second argument and the label from the entry, which is why
  // "relative.mp3" appears beneath the label "b.mp3".
  EXPECT_EQ(m3u8_body(two, one_path), "#EXTM3U\n#EXTINF:-1,b.mp3\nrelative.mp3\n") << "only as many as paired";
  EXPECT_EQ(m3u8_body({}, {}), "#EXTM3U\n");
}

PlaylistEntries two_entries() {
  return {{.content_hash = "h", .path = "/music/a.mp3", .artist = "Ann", .title = "Dawn", .duration_sec = 61.0f},
          {.content_hash = "i", .path = "/music/\xfe.mp3"}};
}

// The stray byte 0xFE is replaced by U+FFFD in the path line as well as in the label, so the
// written file is valid UTF-8.
constexpr const char* kTwoEntryText = "#EXTM3U\n#EXTINF:61,Ann - Dawn\n/music/a.mp3\n#EXTINF:-1,\uFFFD.mp3\n/music/\uFFFD.mp3\n";

TEST(M3u8, WriteCreatesFoldersAndReplacesFilesAndLinks) {
  TempDir dir;
  const fs::path target = dir.path() / "lists" / "new" / "out.m3u8";
  ASSERT_TRUE(write_m3u8(target, two_entries()).has_value());
  EXPECT_EQ(read_file(target), kTwoEntryText);

  // The old text is longer than the new one, so a write that failed to drop the old contents would
  // leave a tail behind.
  write_file(dir.path() / "old.m3u8", "old contents that are longer than the new ones, much longer\n");
  ASSERT_TRUE(write_m3u8(dir.path() / "old.m3u8", two_entries()).has_value());
  EXPECT_EQ(read_file(dir.path() / "old.m3u8"), kTwoEntryText);

  write_file(dir.path() / "elsewhere.txt", "keep me");
  fs::create_symlink(dir.path() / "elsewhere.txt", dir.path() / "linked.m3u8");
  ASSERT_TRUE(write_m3u8(dir.path() / "linked.m3u8", two_entries()).has_value());
  // The link itself is replaced by a regular file; writing through it would have changed
  // elsewhere.txt.
  EXPECT_FALSE(fs::is_symlink(dir.path() / "linked.m3u8"));
  EXPECT_EQ(read_file(dir.path() / "linked.m3u8"), kTwoEntryText);
  EXPECT_EQ(read_file(dir.path() / "elsewhere.txt"), "keep me");
}


TEST(M3u8, WriteFailures) {
  TempDir dir;
  const auto empty = write_m3u8(dir.path() / "out.m3u8", {});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(),
            "playlist error: refusing to write an empty playlist (no tracks to export — did the query match anything?)");
  EXPECT_FALSE(fs::exists(dir.path() / "out.m3u8"));

  write_file(dir.path() / "plain", "x");
  const auto under_file = write_m3u8(dir.path() / "plain" / "out.m3u8", two_entries());
  ASSERT_FALSE(under_file.has_value());
  EXPECT_NE(under_file.error().io_source(), nullptr) << under_file.error().message();

  fs::create_directory(dir.path() / "taken.m3u8");
  const auto over_folder = write_m3u8(dir.path() / "taken.m3u8", two_entries());
  ASSERT_FALSE(over_folder.has_value());
  EXPECT_NE(over_folder.error().io_source(), nullptr) << over_folder.error().message();
  // Inside this namespace, testing means cadentia::playlist::testing, not the GoogleTest
  // namespace.
  EXPECT_EQ(testing::entry_names(dir.path()), (std::set<std::string>{"plain", "taken.m3u8"})) << "no temporary file left";
}

TEST(M3u8, WriteFailuresNameTheirPath) {
  TempDir dir;
  write_file(dir.path() / "plain", "x");
  fs::create_directory(dir.path() / "taken.m3u8");
  // Success yields an empty optional, which equals no string, so an unexpected success fails the
  // comparison.
  const auto message = [](const fs::path& target) {
    const auto written = write_m3u8(target, two_entries());
    return written ? std::optional<std::string>() : written.error().message();
  };
  const std::string d = dir.path().string();
  // When the parent folder cannot be made, the error names that folder; when the last step fails,
  // it names the target file.
  EXPECT_EQ(message(dir.path() / "plain" / "out.m3u8"), "io error: cannot create " + d + "/plain: Not a directory");
  EXPECT_EQ(message(dir.path() / "taken.m3u8"), "io error: cannot write " + d + "/taken.m3u8: Is a directory");
  const fs::path shut = testing::read_only_folder(dir.path() / "shut");
  EXPECT_EQ(testing::message_as_unprivileged([&] { return message(shut / "out.m3u8"); }),
            "io error: cannot write " + d + "/shut/out.m3u8: Permission denied");
  EXPECT_EQ(testing::message_as_unprivileged([&] { return message(shut / "lists" / "out.m3u8"); }),
            "io error: cannot create " + d + "/shut/lists: Permission denied");
}

}  // namespace
}  // namespace cadentia::playlist
