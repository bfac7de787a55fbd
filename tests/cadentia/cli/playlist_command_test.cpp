/*
 * Runs the `playlist` command in-process against a small saved graph and checks the messages, the
 * playlist files and the copied tracks. The command takes its graph either from two leading paths
 * (explicit_form()) or from the configuration, and its tracks from a query or a list of ids.
 * Results go to a file, a folder of copies or the store under the home, and the tests cover how
 * these are named and combined. Failure tests also check that no playlist file is left behind.
 */
#include "cadentia/cli/playlist_command.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cadentia/cli/capture.hpp"
#include "cadentia/graph/build.hpp"
#include "cadentia/graph/graph_fixture.hpp"
#include "cadentia/playlist/store.hpp"
#include "cadentia/support/scoped_env.hpp"
#include "cadentia/support/temp_dir.hpp"

namespace cadentia::cli {
namespace {

namespace fs = std::filesystem;
using graph::testing::content_hash;
using testing::run_captured;

// Reads in binary so that comparisons are byte for byte. A file that can't be opened reads as an
// empty string, so callers first check that the command succeeded.
std::string playlist_cmd_read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates missing parent folders first, since ofstream does not. The temporary stream is closed at
// the end of the statement, so the text is on disk before a command runs.
void playlist_cmd_write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The lines of an .m3u8 file that name files.
std::vector<std::string> playlist_cmd_files(const fs::path& path) {
  std::vector<std::string> files;
  std::istringstream lines(playlist_cmd_read(path));
  for (std::string line; std::getline(lines, line);) {
    // Skips blank lines and those starting with '#', the comments and directives of the format.
    // Order and repeats are kept, because the tests check both.
    if (!line.empty() && line.front() != '#') files.push_back(line);
  }
  return files;
}

// A home whose configured graph holds three tracks, titled so that their title order is
// 3, 1, 2, each naming a real file under the library folder.
class PlaylistCommandHome : public ::testing::Test {
 protected:
  // The graph is saved inside the home without writing a configuration file, so the config-driven
  // tests rely on home/music.omb being the graph used by default.
  void SetUp() override {
    const char* titles[] = {"Beta", "Gamma", "Alpha"};
    std::vector<record::AnalysisRecord> records;
    for (unsigned n = 1; n <= 3; ++n) {
      records.push_back(graph::testing::track(n, fmt::format("Artist {}", n), titles[n - 1]));
      // Track n is 100 * n bytes long, which lets the tests predict copy sizes: tracks 1 and 2
      // together make 300 bytes.
      playlist_cmd_write(track_file(n), std::string(100 * n, 'x'));
    }
    auto built = graph::build_graph_from_sources({{library().string(), std::nullopt, records}}, nullptr, "lib");
    ASSERT_TRUE(built.has_value()) << built.error().message();
    fs::create_directories(home());
    const auto saved = graph::save(*built, graph_path().string());
    ASSERT_TRUE(saved.has_value()) << saved.error().message();
  }

  fs::path root() const { return dir_.path(); }
  fs::path home() const { return root() / "home"; }
  fs::path library() const { return root() / "lib"; }
  fs::path graph_path() const { return home() / "music.omb"; }
  // Must agree with the path that graph::testing::track() records for track n, because the
  // expected playlist lines are built from it.
  fs::path track_file(unsigned n) const { return library() / "music" / fmt::format("{} track.mp3", n); }
  std::vector<std::string> explicit_form() const { return {"playlist", library().string(), graph_path().string()}; }
  // `args` is taken by value, so the caller's list stays as it was and one base form can be
  // extended several times.
  std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) const {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  cadentia::testing::TempDir dir_;
  cadentia::testing::ScopedEnv home_env_{"CADENTIA_HOME", (dir_.path() / "home").c_str()};
};

TEST_F(PlaylistCommandHome, Arguments) {
  // An unreadable configuration and graph: a row that read either would fail otherwise.
  playlist_cmd_write(home() / "config.json", "{not json");
  const std::string form = "playlist: pass `<library_root> <graph.omb>` (explicit) or neither (config-driven)";
  const std::string one_source = "playlist: pass exactly one of --cypher '<query>' or --ids <hashes>";
  const std::string no_output = "playlist: pass --name <name>, --out <file.m3u8>, and/or --copy-to <dir>";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Only words ahead of the first flag count as the two paths, so one or three of them break the
  // form, while a later 'x' is an unexpected argument. In `--ids --out` the second flag is taken
  // as the value of the first, which leaves no output. A description alone is not an output
  // either.
  const Case cases[] = {
      {{"lib", "--ids", "a", "--out", "o.m3u8"}, form},
      {{"lib", "g.omb", "more", "--ids", "a", "--out", "o.m3u8"}, form},
      {{"--ids", "a", "x", "--out", "o.m3u8"}, "unexpected argument 'x' to `playlist`"},
      {{"lib", "missing.omb", "--ids", "a", "x"}, "unexpected argument 'x' to `playlist`"},
      {{"--ids", "a", "--bogus", "v"}, "unexpected argument '--bogus' to `playlist`"},
      {{"--ids", "--out"}, no_output},
      {{"--ids", "a", "--cypher", "RETURN 1", "--out", "o.m3u8"}, one_source},
      {{"--out", "o.m3u8"}, one_source},
      {{"--ids", "a"}, no_output},
      {{"--ids", "a", "--description", "d"}, no_output},
      {{"--ids", "a", "--name"}, "--name requires a value"},
  };
  for (const auto& c : cases) {
    const auto args = with({"playlist"}, c.args);
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
    const auto outcome = run_captured(args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "error: playlist error: " + c.error + "\n");
    EXPECT_EQ(outcome.out, "");
  }
  // The rows use a relative output path, so a stray file would land in the working directory.
  EXPECT_FALSE(fs::exists("o.m3u8"));
}

TEST_F(PlaylistCommandHome, IdsGoToTheFileInTheGivenOrder) {
  const fs::path out = root() / "out" / "ids.m3u8";
  // Track 2 is listed twice on purpose: the export keeps the given order and does not drop
  // duplicates, so three entries are written.
  const auto ids = fmt::format("{},{},{}", content_hash(2), content_hash(1), content_hash(2));
  const auto outcome = run_captured(with(explicit_form(), {"--ids", ids, "--out", out.string()}));
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "wrote 3 tracks → " + out.string() + "\n");
  EXPECT_EQ(playlist_cmd_files(out),
            (std::vector<std::string>{track_file(2).string(), track_file(1).string(), track_file(2).string()}));

  const fs::path spaced = root() / "spaced.m3u8";
  const fs::path plain = root() / "plain.m3u8";
  // Blanks around ids are trimmed and the empty piece after the last comma is dropped. The two
  // files must match byte for byte although their own names differ.
  const auto padded = fmt::format(" {} , {} ,", content_hash(1), content_hash(3));
  ASSERT_EQ(run_captured(with(explicit_form(), {"--ids", padded, "--out", spaced.string()})).status, 0);
  ASSERT_EQ(run_captured(with(explicit_form(),
                              {"--ids", content_hash(1) + "," + content_hash(3), "--out", plain.string()}))
                .status,
            0);
  EXPECT_EQ(playlist_cmd_read(spaced), playlist_cmd_read(plain));
}

TEST_F(PlaylistCommandHome, FolderPlaylistNames) {
  const auto ids = content_hash(1) + "," + content_hash(2);
  // With no name and no --out, the playlist inside the folder is named after the folder itself:
  // d/d.m3u8.
  const fs::path alone = root() / "d";
  auto outcome = run_captured(with(explicit_form(), {"--ids", ids, "--copy-to", alone.string()}));
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "copied 2 tracks (300 bytes) → " + (alone / "d.m3u8").string() + "\n");

  // Appending an empty component gives the path a trailing slash, which leaves its last component
  // empty. Here the stem of --out names the playlist in the folder, and the message must show a
  // single slash before x.m3u8.
  const fs::path slashed = root() / "mixes" / "road" / "";
  const fs::path out = root() / "x.m3u8";
  outcome = run_captured(with(explicit_form(), {"--ids", ids, "--copy-to", slashed.string(), "--out", out.string()}));
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const fs::path folder_m3u8 = root() / "mixes" / "road" / "x.m3u8";
  EXPECT_EQ(outcome.out, "wrote 2 tracks → " + out.string() + "\ncopied 2 tracks (300 bytes) → " +
                             (slashed / "x.m3u8").string() + "\n");
  EXPECT_TRUE(fs::exists(folder_m3u8));

  // Both names are awkward here: the folder ends in a slash and the --out file is nothing but a
  // dot and letters.
  outcome = run_captured(with(explicit_form(), {"--ids", ids, "--copy-to", (root() / "road2" / "").string(),
                                                "--out", (root() / ".m3u8").string()}));
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // The stem of ".m3u8" is the whole name, which the export trims of its leading dot.
  EXPECT_TRUE(fs::exists(root() / "road2" / "m3u8.m3u8")) << outcome.out;
}

// An untagged file is titled by its file name without the extension, so its copy carries the
// extension once.
TEST_F(PlaylistCommandHome, UntaggedFileCopiesUnderItsNameOnce) {
  const fs::path graph_file = root() / "untagged.omb";
  playlist_cmd_write(library() / "music" / "Intro.mp3", "audio");
  // Empty artist and title stand for a file without tags. The fourth argument overrides the
  // default path so that it matches the file written above.
  const std::vector<record::AnalysisRecord> records{graph::testing::track(4, "", "", "music/Intro.mp3")};
  auto built = graph::build_graph_from_sources({{library().string(), std::nullopt, records}}, nullptr, "lib");
  ASSERT_TRUE(built.has_value()) << built.error().message();
  ASSERT_TRUE(graph::save(*built, graph_file.string()).has_value());
  const fs::path copy = root() / "intro";
  const auto outcome = run_captured({"playlist", library().string(), graph_file.string(), "--ids", content_hash(4),
                                     "--copy-to", copy.string()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // A set, because directory iteration has no defined order. Comparing the whole set also shows
  // that nothing else was put in the folder.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(copy)) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"01 - Unknown Artist - Intro.mp3", "intro.m3u8"}));
}

TEST_F(PlaylistCommandHome, WriteFailuresNameTheirPath) {
  const fs::path folder = root() / "a folder";
  fs::create_directories(folder);
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Neither failure depends on permission bits, so the rows hold for root as well: a directory
  // can't be opened for writing, and /proc refuses new folders with \"No such file or directory\".
  const Case cases[] = {
      {{"--out", folder.string()}, "io error: cannot write " + folder.string() + ": Is a directory"},
      {{"--copy-to", "/proc/nope"}, "io error: cannot create /proc/nope: No such file or directory"},
  };
  for (const auto& c : cases) {
    const auto args = with(with(explicit_form(), {"--ids", content_hash(1)}), c.args);
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
    const auto outcome = run_captured(args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "error: " + c.error + "\n");
  }
}

TEST_F(PlaylistCommandHome, StoredFormPrintsItsFiveLines) {
  // All three kinds of output are requested at once. --name makes the store the main one, and the
  // copy and the extra file are reported as further lines.
  const fs::path out = root() / "also.m3u8";
  const fs::path copy = root() / "copy";
  const auto ids = content_hash(3) + "," + content_hash(1);
  const auto outcome = run_captured(with(explicit_form(), {"--ids", ids, "--out", out.string(), "--copy-to",
                                                           copy.string(), "--name", "Road Trip", "--description",
                                                           "for the car"}));
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // The store lies under the home even though the graph is given explicitly. Files there use the
  // slug road-trip, while the portable copy keeps the readable name \"Road Trip\".
  const fs::path store = home() / "playlists";
  EXPECT_EQ(outcome.out, "stored playlist 'Road Trip' (2 tracks) → " + (store / "road-trip.m3u8").string() +
                             "\n  metadata: " + (store / "road-trip.meta.json").string() +
                             "\n  portable copy: " + (copy / "Road Trip.m3u8").string() +
                             "\n  also wrote: " + out.string() +
                             "\n  retrieve: `cadentia playlists`  (details: `cadentia playlists show road-trip`)\n");
  // Reads the metadata back through the store's own loader. The ids must keep the order 3, 1, the
  // description is stored as the request, and no query is recorded because ids were given.
  const auto meta = playlist::load_playlist_meta(store, "road-trip");
  ASSERT_TRUE(meta.has_value()) << meta.error().message();
  EXPECT_EQ(meta->ids, (std::vector<std::string>{content_hash(3), content_hash(1)}));
  EXPECT_EQ(meta->copy_to, copy.string());
  EXPECT_EQ(meta->graph, graph_path().string());
  EXPECT_EQ(meta->request, "for the car");
  EXPECT_EQ(meta->cypher, std::nullopt);
  EXPECT_TRUE(fs::exists(out));
}

TEST_F(PlaylistCommandHome, ConfigDrivenQueryKeepsItsOrderAndLeavesTheStoreAlone) {
  const fs::path out = root() / "q.m3u8";
  const auto outcome = run_captured(
      {"playlist", "--cypher", "MATCH (t:Track) RETURN t.content_hash ORDER BY t.title", "--out", out.string()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // Titles sort as Alpha (3), Beta (1), Gamma (2), which differs from the numeric order, so the
  // list shows that the query's ORDER BY was kept.
  EXPECT_EQ(playlist_cmd_files(out),
            (std::vector<std::string>{track_file(3).string(), track_file(1).string(), track_file(2).string()}));
  // Without --name nothing is stored, and not even the store's folder is created.
  EXPECT_FALSE(fs::exists(home() / "playlists"));
}

TEST_F(PlaylistCommandHome, Failures) {
  const fs::path out = root() / "never.m3u8";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // A query with no match and an id list of blanks and commas both end as an empty playlist, which
  // is refused. Of three ids, the error lists the two unknown ones and leaves out the one that
  // exists. The CREATE row shows that a query which would change the graph is turned down.
  const Case cases[] = {
      {{"--cypher", "MATCH (t:Track) WHERE t.title = 'none' RETURN t", "--out", out.string()},
       "playlist error: refusing to write an empty playlist (no tracks to export — did the query match anything?)"},
      {{"--ids", " , ,", "--out", out.string()},
       "playlist error: refusing to write an empty playlist (no tracks to export — did the query match anything?)"},
      {{"--ids", "nope1," + content_hash(1) + ",nope2", "--out", out.string()},
       "playlist error: 2 track id(s) not found in graph: [nope1, nope2]"},
      {{"--cypher", "CREATE (n:Track)", "--out", out.string()}, "graph error: cypher query failed: "},
      {{root().string(), (root() / "missing.omb").string(), "--ids", content_hash(1), "--out", out.string()},
       "graph error: load " + (root() / "missing.omb").string() + ": "},
  };
  for (const auto& c : cases) {
    const auto args = with({"playlist"}, c.args);
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
    const auto outcome = run_captured(args);
    EXPECT_EQ(outcome.status, 1);
    // rfind with position 0 can match only at the start, making this a prefix test. Two rows end
    // in a detail from the graph library that is not spelled out here.
    EXPECT_EQ(outcome.err.rfind("error: " + c.error, 0), 0u) << outcome.err;
    EXPECT_EQ(outcome.out, "");
  }
  // All rows share this output path, so one check after the loop covers them.
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace cadentia::cli
