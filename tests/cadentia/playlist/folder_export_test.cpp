/*
 * Exports playlists into temporary folders and inspects what is left there: file names, bytes,
 * permission bits, the playlist text and the error messages. An export cleans the names, numbers
 * the copies by position and writes the playlist file after copying, so a failed copy leaves the
 * finished copies but no playlist. Every test works in its own temporary folder. Inputs that
 * cannot be exported at all are refused before the destination is created.
 */
#include "cadentia/playlist/folder_export.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "cadentia/playlist/folder_names.hpp"
#include "cadentia/playlist/unprivileged.hpp"
#include "cadentia/support/temp_dir.hpp"

namespace cadentia::playlist {
namespace {

namespace fs = std::filesystem;
using cadentia::testing::read_file;
using cadentia::testing::TempDir;
using cadentia::testing::write_file;


// The name the copy of a one-entry export gets.
std::string exported_name(const TempDir& dir, PlaylistEntry entry) {
  write_file(entry.path, "audio");
  const fs::path dest = dir.path() / "out";
  // The folder is emptied first; a copy left by the previous case would otherwise be counted along
  // with the new one.
  fs::remove_all(dest);
  const auto exported = export_folder(PlaylistEntries{entry}, dest, "mix");
  EXPECT_TRUE(exported.has_value()) << exported.error().message();
  auto names = testing::entry_names(dest);
  names.erase("mix.m3u8");
  // With the playlist file taken out, exactly one copy should remain. Any other number gives "",
  // which equals none of the expected names.
  return names.size() == 1 ? *names.begin() : "";
}

TEST(FolderExport, SanitizedComponents) {
  // Every replaced character turns into one underscore, counted by character and not by byte:
  // U+0085 takes two bytes in UTF-8 but yields a single one. Dots and spaces are trimmed at both
  // ends and kept inside, so "..." leaves nothing.
  const std::pair<const char*, const char*> cases[] = {
      {"My Mix: Vol/2", "My Mix_ Vol_2"},
      {"a\"*<>?\\|b", "a_______b"},
      {"tab\there\x7f\u0085", "tab_here__"},
      {" ..x. y.. ", "x. y"},
      {"...", ""},
      {"Ünïcødé ✓", "Ünïcødé ✓"},
  };
  for (const auto& [text, clean] : cases) EXPECT_EQ(sanitize_component(text), clean) << text;
}

TEST(FolderExport, CopyNames) {
  TempDir dir;
  const fs::path m = dir.path() / "m";
  const std::string long_title(300, 'a');
  const std::string split_title = std::string(190, 'b') + "éé";  // byte 191 falls inside the first é
  struct Case {
    std::optional<std::string> artist;
    std::optional<std::string> title;
    std::string file;
    std::string name;
  };
  // Without a usable title the file's stem is used and the artist is ignored, as in "From Stem". A
  // title that cleans to nothing becomes "track". The artist "..." still leaves its dash, as
  // trimming "... - Song" gives "- Song". Extensions keep their case but are cleaned too: "m:p3"
  // becomes "m_p3". Long names are cut to 200 bytes: 5 for "01 - ", 191 for the title and 4 for
  // ".mp3". The split title has room for one byte of its first é, so that character goes entirely
  // and 190 remain.
  const Case cases[] = {
      {"AC/DC", "T.N.T.", "x.MP3", "01 - AC_DC - T.N.T.MP3"},
      {std::nullopt, std::nullopt, "Intro.flac", "01 - Intro.flac"},
      {std::nullopt, std::nullopt, ".hidden", "01 - hidden"},
      {std::nullopt, std::nullopt, "two.dots.ogg", "01 - two.dots.ogg"},
      {"...", "Song", "s.mp3", "01 - - Song.mp3"},
      {"Ann", "", "From Stem.mp3", "01 - From Stem.mp3"},
      {" Ann ", " Dawn ", "a.mp3", "01 - Ann - Dawn.mp3"},
      {std::nullopt, " . ", "t.mp3", "01 - track.mp3"},
      {std::nullopt, "What? Now*", "q.m:p3", "01 - What_ Now_.m_p3"},
      {std::nullopt, long_title, "long.mp3", "01 - " + std::string(191, 'a') + ".mp3"},
      {std::nullopt, split_title, "split.mp3", "01 - " + std::string(190, 'b') + ".mp3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exported_name(dir, {.content_hash = "h", .path = m / c.file, .artist = c.artist, .title = c.title}),
              c.name);
  }
}

TEST(FolderExport, NumberingAndPlaylistFile) {
  TempDir dir;
  write_file(dir.path() / "src" / "x.mp3", "12345");
  // All entries name the same five-byte source, and each still gets its own copy: 100 copies, 500
  // bytes. Numbers are padded to two digits even though the list reaches 100, so the last name
  // simply grows to "100 - T.mp3".
  PlaylistEntries entries(100, {.content_hash = "h", .path = dir.path() / "src" / "x.mp3", .title = "T"});
  // The playlist text rounds this to 61. Entries without a duration are written as -1.
  entries[0].duration_sec = 61.4f;
  const auto exported = export_folder(entries, dir.path() / "out", "My Mix: Vol/2");
  ASSERT_TRUE(exported.has_value()) << exported.error().message();
  EXPECT_EQ(exported->m3u8_path, dir.path() / "out" / "My Mix_ Vol_2.m3u8");
  EXPECT_EQ(exported->copied, 100u);
  EXPECT_EQ(exported->bytes, 500u);
  const auto names = testing::entry_names(dir.path() / "out");
  for (const char* name : {"01 - T.mp3", "09 - T.mp3", "12 - T.mp3", "99 - T.mp3", "100 - T.mp3"}) {
    EXPECT_TRUE(names.contains(name)) << name;
  }
  const std::string playlist = read_file(exported->m3u8_path);
  EXPECT_TRUE(playlist.starts_with("#EXTM3U\n#EXTINF:61,T\n01 - T.mp3\n#EXTINF:-1,T\n02 - T.mp3\n"));
  EXPECT_TRUE(playlist.ends_with("#EXTINF:-1,T\n100 - T.mp3\n"));

  // The name "..." cleans to nothing, so the playlist file falls back to "playlist.m3u8".
  const auto dotted = export_folder(PlaylistEntries{entries[0]}, dir.path() / "dots", "...");
  ASSERT_TRUE(dotted.has_value());
  EXPECT_EQ(dotted->m3u8_path.filename(), "playlist.m3u8");
}

TEST(FolderExport, CopiesKeepPermissionBitsAndReplaceLinks) {
  TempDir dir;
  const fs::path source = dir.path() / "src" / "a.mp3";
  write_file(source, "audio bytes");
  const fs::path dest = dir.path() / "out";
  fs::create_directories(dest);
  write_file(dir.path() / "victim", "precious");
  // The link sits exactly where the first copy goes: number 01 plus the source's stem, as the
  // entry has no title. Writing through it would overwrite "victim", so the export has to replace
  // the link itself.
  fs::create_symlink(dir.path() / "victim", dest / "01 - a.mp3");
  // The second round exports over the file left by the first, so the mode must follow the source
  // again and not stay at 0640.
  for (const fs::perms mode : {fs::perms(0640), fs::perms(0755)}) {
    SCOPED_TRACE(static_cast<int>(mode));
    fs::permissions(source, mode);
    const auto exported = export_folder(PlaylistEntries{{.content_hash = "h", .path = source}}, dest, "p");
    ASSERT_TRUE(exported.has_value()) << exported.error().message();
    EXPECT_FALSE(fs::is_symlink(dest / "01 - a.mp3"));
    EXPECT_EQ(read_file(dest / "01 - a.mp3"), "audio bytes");
    EXPECT_EQ(fs::status(dest / "01 - a.mp3").permissions(), mode);
  }
  EXPECT_EQ(read_file(dir.path() / "victim"), "precious");
  // The exact set of names also shows that no temporary file is left behind.
  EXPECT_EQ(testing::entry_names(dest), (std::set<std::string>{"01 - a.mp3", "p.m3u8"}));
}

TEST(FolderExport, FailedCopiesAreReportedTogetherAndNoPlaylistIsWritten) {
  TempDir dir;
  PlaylistEntries entries;
  for (int i = 0; i < 10; ++i) {
    const fs::path file = dir.path() / "src" / fmt::format("{}.mp3", i);
    // Files 3 and 7 are never created, so 8 of these 10 can be copied.
    if (i != 3 && i != 7) write_file(file, "audio");
    entries.push_back({.content_hash = "h", .path = file});
  }
  const fs::path fifo = dir.path() / "src" / "pipe.mp3";
  // Opening a pipe for reading blocks until a writer appears, so an exporter that merely opened
  // its sources would hang here. The pipe has to be recognised as not a regular file.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  entries.push_back({.content_hash = "h", .path = fifo});
  entries.push_back({.content_hash = "h", .path = dir.path() / "src"});
  const fs::path dest = dir.path() / "out";
  const auto exported = export_folder(entries, dest, "mix");
  ASSERT_FALSE(exported.has_value());
  const std::string src = (dir.path() / "src").string();
  // The four failures are the two missing files, the pipe and the folder, listed in entry order
  // with a reason for each. Copying carries on past a failure, or the later ones could not be
  // named.
  EXPECT_EQ(exported.error().message(),
            fmt::format("playlist error: 4 file(s) failed to copy into {} (partial copies left in place): "
                        "[{}/3.mp3: No such file or directory, {}/7.mp3: No such file or directory, "
                        "{}/pipe.mp3: not a regular file, {}: Is a directory]",
                        dest.string(), src, src, src, src));
  const auto left = testing::entry_names(dest);
  EXPECT_EQ(left.size(), 8u) << "the copies made stay, and nothing half-written or temporary";
  EXPECT_FALSE(left.contains("mix.m3u8"));
}

TEST(FolderExport, FolderAndPlaylistFailuresNameTheirPath) {
  TempDir dir;
  const fs::path source = dir.path() / "src" / "a.mp3";
  write_file(source, "audio");
  const PlaylistEntries entries{{.content_hash = "h", .path = source}};
  const auto message = [&](const fs::path& dest) {
    const auto exported = export_folder(entries, dest, "mix");
    // A successful export gives an empty optional, which equals none of the texts expected below.
    return exported ? std::optional<std::string>() : exported.error().message();
  };
  const std::string d = dir.path().string();
  EXPECT_EQ(message("/proc/nope"), "io error: cannot create /proc/nope: No such file or directory");
  EXPECT_EQ(message(source / "out"), "io error: cannot create " + source.string() + "/out: Not a directory");
  // A folder already occupies the playlist's own path, so the destination can be created but the
  // playlist cannot be written.
  fs::create_directories(dir.path() / "out" / "mix.m3u8");
  EXPECT_EQ(message(dir.path() / "out"), "io error: cannot write " + d + "/out/mix.m3u8: Is a directory");
  const fs::path shut = testing::read_only_folder(dir.path() / "shut");
  // Root is not held back by permission bits, so this export has to run unprivileged for the
  // read-only folder to refuse it.
  EXPECT_EQ(testing::message_as_unprivileged([&] { return message(shut / "out"); }),
            "io error: cannot create " + d + "/shut/out: Permission denied");
}

TEST(FolderExport, RefusalsBeforeCopying) {
  TempDir dir;
  // The absence of "out" afterwards shows that the empty list is refused before any folder is
  // made.
  const auto empty = export_folder({}, dir.path() / "out", "mix");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "playlist error: refusing to export an empty playlist folder (no tracks to copy "
                                     "— did the query match anything?)");
  EXPECT_FALSE(fs::exists(dir.path() / "out"));

  write_file(dir.path() / "plain", "x");
  // The destination lies below a regular file, so creating it must fail, and the error keeps its
  // underlying I/O cause for callers to look at.
  const auto under_file =
      export_folder(PlaylistEntries{{.content_hash = "h", .path = dir.path() / "plain"}}, dir.path() / "plain" / "o", "m");
  ASSERT_FALSE(under_file.has_value());
  EXPECT_NE(under_file.error().io_source(), nullptr);
}

}  // namespace
}  // namespace cadentia::playlist
