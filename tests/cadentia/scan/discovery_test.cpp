/*
 * Lays out small directory trees in a temporary folder and checks which files the library walk
 * returns, in what order, and how their paths are turned into keys relative to the root. File
 * contents are a single "x", so names, extensions and links alone decide the results. The walk for
 * tracks and the count of other audio formats are held to the same rules on hidden entries and
 * links.
 */
#include "cadentia/scan/discovery.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cadentia/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using cadentia::scan::discover_mp3s;
using cadentia::scan::relative_path;
using cadentia::testing::TempDir;
using cadentia::testing::write_file;

TEST(Discovery, FindsExactlyTheTracksInComponentOrder) {
  TempDir dir;
  const fs::path root = dir.path() / ".music";  // a hidden root is still walked
  for (const char* f : {"Artist/01 Intro.MP3", "Artist/02.mp3", ".Trash/x.mp3", "Artist/.hidden.mp3", "cover.jpg",
                        "notes.mp3.txt", "a/b.mp3", "a-b.mp3", ".cadentia/analysis/x.mp3", ".git/y.mp3",
                        "live.mp3/inside.mp3", "mp3", "odd\xff.mp3"})
    write_file(root / f, "x");
  // Neither link may appear in the result: following them would list 02.mp3 again under other
  // paths.
  fs::create_symlink(root / "Artist/02.mp3", root / "fav.mp3");
  fs::create_symlink(root / "Artist", root / "linked");
  fs::create_directories(root / "empty");

  // Paths compare component by component, so "a" sorts before "a-b.mp3". Comparing plain strings
  // would reverse the two, as '-' comes before '/'.
  const std::vector<fs::path> expected = {root / "Artist/01 Intro.MP3", root / "Artist/02.mp3", root / "a/b.mp3",
                                          root / "a-b.mp3", root / "live.mp3/inside.mp3", root / "odd\xff.mp3"};
  EXPECT_EQ(discover_mp3s(root), expected);
  // The byte 0xff is not valid UTF-8, so the key carries U+FFFD in its place while the path itself
  // keeps the raw byte.
  EXPECT_EQ(relative_path(root, root / "odd\xff.mp3"), "odd\xEF\xBF\xBD.mp3");
}

TEST(Discovery, RootEdgeCases) {
  TempDir dir;
  EXPECT_TRUE(discover_mp3s(dir.path() / "absent").empty());
  write_file(dir.path() / "one.mp3", "x");
  EXPECT_EQ(discover_mp3s(dir.path() / "one.mp3"), std::vector<fs::path>{dir.path() / "one.mp3"});
  write_file(dir.path() / "lib/t.mp3", "x");
  // A link given as the root is followed, unlike links below it, and the results keep the link's
  // spelling.
  fs::create_directory_symlink(dir.path() / "lib", dir.path() / "link");
  EXPECT_EQ(discover_mp3s(dir.path() / "link"), std::vector<fs::path>{dir.path() / "link/t.mp3"});
}

TEST(Discovery, CountsAudioFilesOfOtherFormatsTheWayTracksAreFound) {
  TempDir dir;
  const fs::path root = dir.path() / "music";
  for (const char* f : {"a/01.flac", "a/02.FLAC", "b.m4a", "c.ogg", "d.opus", "e.wav", "f.aiff", "track.mp3",
                        "cover.jpg", "flac", "notes.flac.txt", ".hidden/x.flac", "a/.y.m4a"})
    write_file(root / f, "x");
  fs::create_symlink(root / "b.m4a", root / "link.m4a");
  fs::create_directory_symlink(root / "a", root / "linked");
  // Seven are the visible regular files from a/01.flac to f.aiff; the MP3, the bare name "flac",
  // hidden files and both links add nothing.
  EXPECT_EQ(cadentia::scan::count_other_audio_files(root), 7u);
  EXPECT_EQ(cadentia::scan::count_other_audio_files(root / "b.m4a"), 1u);
  EXPECT_EQ(cadentia::scan::count_other_audio_files(dir.path() / "absent"), 0u);
}

TEST(Discovery, RelativePaths) {
  struct Case {
    const char* root;
    const char* file;
    std::optional<std::string> key;
  };
  // The root matches as whole components, so /music/a does not contain /music/ab. The root itself
  // gives an empty key, which differs from no key at all.
  const Case cases[] = {
      {"/lib", "/lib/Artist/01.mp3", "Artist/01.mp3"},
      {"/lib/", "/lib/Artist/01.mp3", "Artist/01.mp3"},
      {"/lib", "/lib//Artist/./01.mp3", "Artist/01.mp3"},
      {"/lib", "/other/01.mp3", std::nullopt},
      {"/music/a", "/music/ab/x.mp3", std::nullopt},
      {"/lib", "/lib", ""},
      {"/lib", "/lib/../x.mp3", "../x.mp3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(relative_path(c.root, c.file), c.key);
  }
}

}  // namespace
