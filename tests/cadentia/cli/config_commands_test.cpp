/*
 * Drives the `sources` and `config` commands in-process and checks what they print and what they
 * leave in the configuration. Each test gets a temporary home through CADENTIA_HOME, and that
 * folder carries the state from one command to the next: a source added by one run is listed or
 * removed by a later one. The order of calls within a test therefore matters. Refusals go through
 * one helper that expects status 1, an empty stdout and an exact message.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cadentia/support/scoped_env.hpp"
#include "cadentia/support/temp_dir.hpp"
#include "cadentia/cli/capture.hpp"

namespace cadentia::cli {
namespace {

namespace fs = std::filesystem;
using cadentia::testing::read_file;
using cadentia::testing::ScopedEnv;
using cadentia::testing::TempDir;
using cadentia::testing::write_file;
using testing::run_captured;

class ConfigCommands : public ::testing::Test {
 protected:
  fs::path home() const { return dir_.path() / "home"; }
  fs::path library(const std::string& name) const {
    const fs::path folder = dir_.path() / name;
    fs::create_directories(folder);
    return fs::canonical(folder);
  }
  void expect_config_error(const std::vector<std::string>& args, const std::string& message) {
    // The label needs at least one argument; the second is read only when there is one.
    SCOPED_TRACE(args.front() + " " + (args.size() > 1 ? args[1] : ""));
    const auto outcome = run_captured(args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "error: config error: " + message + "\n");
  }

  // home() reads dir_, so dir_ has to be built, and therefore declared, before home_env_.
  // LASTFM_API_KEY is overridden as well, so that a key in the developer's environment cannot
  // change what `config` reports.
  TempDir dir_;
  ScopedEnv home_env_{"CADENTIA_HOME", home().c_str()};
  ScopedEnv key_env_{"LASTFM_API_KEY", nullptr};
};

TEST_F(ConfigCommands, SourcesAddListRemove) {
  const fs::path music = library("music");
  EXPECT_EQ(run_captured({"sources"}).out, "no configured sources — add one with `cadentia sources add <dir>`\n");
  EXPECT_EQ(run_captured({"sources", "add", music.string()}).out, "added source: " + music.string() + "\n");
  // The added "/." names the same folder in another spelling, so it must be recognised as a
  // duplicate and reported in the resolved form.
  EXPECT_EQ(run_captured({"sources", "add", (music / ".").string()}).out,
            "already a source: " + music.string() + "\n");
  EXPECT_EQ(run_captured({"sources", "list", "extra"}).out, "configured sources (1):\n  " + music.string() + "\n");
  expect_config_error({"sources", "remove", "/not/there"}, "not a configured source: /not/there");
  // This folder exists, unlike the one before, yet gets the same refusal: being on the list is
  // what counts, not being on the disk.
  expect_config_error({"sources", "remove", library("other").string()},
                      "not a configured source: " + library("other").string());
  EXPECT_EQ(run_captured({"sources"}).out, "configured sources (1):\n  " + music.string() + "\n");

  // The relative name resolves against the working directory, which belongs to the whole process.
  // It is restored before the assertions, so a failure cannot leave later tests elsewhere. The
  // reply repeats "music" as typed, although the stored source is the absolute path.
  const fs::path previous = fs::current_path();
  fs::current_path(music.parent_path());
  const auto removed = run_captured({"sources", "remove", "music"});
  fs::current_path(previous);
  EXPECT_EQ(removed.status, 0);
  EXPECT_EQ(removed.out, "removed source: music\n");
  EXPECT_EQ(run_captured({"sources"}).out, "no configured sources — add one with `cadentia sources add <dir>`\n");
}

TEST_F(ConfigCommands, ArgumentErrorsComeBeforeTheConfigurationIsRead) {
  // Reading this broken file would give a different error, so the exact messages below show that
  // the arguments were checked first.
  write_file(home() / "config.json", "not json");
  expect_config_error({"sources", "add", "--force"}, "sources add: missing <dir>");
  expect_config_error({"sources", "remove"}, "sources remove: missing <dir>");
  expect_config_error({"sources", "Add", "x"}, "sources: unknown subcommand 'Add' — try add/remove/list");
  expect_config_error({"config", "set"}, "config set: missing <key> (graph|playlists_dir)");
  expect_config_error({"config", "set", "graph"}, "config set: missing <path>");
  // An option is not accepted as the path, so this counts as missing just like the call before.
  expect_config_error({"config", "set", "graph", "--json"}, "config set: missing <path>");
  expect_config_error({"config", "list"}, "config: unknown subcommand 'list' — try `config` or `config set <key> <path>`");
}

TEST_F(ConfigCommands, AddingAFileFailsAndLeavesTheConfigurationAlone) {
  const fs::path file = library("music") / "track.mp3";
  write_file(file, "x");
  const auto outcome = run_captured({"sources", "add", file.string()});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(outcome.err.starts_with("error: config error: ")) << outcome.err;
  // library() does not create the home folder's file, so its absence shows that the refused add
  // wrote nothing, not even an empty list.
  EXPECT_FALSE(fs::exists(home() / "config.json"));
}

TEST_F(ConfigCommands, ShowNamesDefaultsAndWhetherTheyExist) {
  // This overrides the fixture's setting for the length of the test. A key made only of spaces
  // counts as not configured.
  ScopedEnv blank_key("LASTFM_API_KEY", "   ");
  const std::string expected = "config file: " + (home() / "config.json").string() + " (missing)\n" +
                               "sources (0):\n" + "graph:         " + (home() / "music.omb").string() +
                               " (missing) [default]\n" + "playlists_dir: " + (home() / "playlists").string() +
                               " (missing) [default]\n" + "lastfm_key:    not configured\n";
  EXPECT_EQ(run_captured({"config"}).out, expected);
  EXPECT_EQ(run_captured({"config", "show", "extra"}).out, expected);
}

TEST_F(ConfigCommands, SetStoresTheAbsolutePath) {
  // The folder does not exist, yet the "." in "lists/./here" is dropped and the current directory
  // put in front, so the path need not resolve to be stored.
  const std::string lists = (fs::current_path() / "lists/here").string();
  EXPECT_EQ(run_captured({"config", "set", "playlists_dir", "lists/./here"}).out, "set playlists_dir = " + lists + "\n");
  expect_config_error({"config", "set", "Graph", "/g.omb"},
                      "config set: unknown key 'Graph' (expected graph|playlists_dir)");
  const fs::path graph = library("graphs") / "music.omb";
  write_file(graph, "");
  EXPECT_EQ(run_captured({"config", "set", "graph", graph.string()}).status, 0);
  write_file(home() / ".env", "LASTFM_API_KEY=secret-key-value\n");

  const auto shown = run_captured({"config"});
  EXPECT_NE(shown.out.find("graph:         " + graph.string() + " (exists)\n"), std::string::npos);
  EXPECT_NE(shown.out.find("playlists_dir: " + lists + " (missing)\n"), std::string::npos);
  EXPECT_NE(shown.out.find("lastfm_key:    configured (via ~/.cadentia/.env)\n"), std::string::npos);
  // The output tells where the key came from but must not contain its value.
  EXPECT_EQ(shown.out.find("secret-key-value"), std::string::npos);
  // Searching with the quotes matches a whole JSON string, so the absolute path was saved and not
  // the relative argument.
  EXPECT_NE(read_file(home() / "config.json").find("\"" + lists + "\""), std::string::npos);
}

}  // namespace
}  // namespace cadentia::cli
