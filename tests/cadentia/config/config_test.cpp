/*
 * Checks how the configuration finds its home folder, reads and writes `config.json` there, and
 * keeps its list of source folders. The fixture points `CADENTIA_HOME` at a folder that does not
 * exist yet, so tests create it themselves or let `save` do so. Error texts are compared in full
 * where they do not depend on the system.
 */
#include "cadentia/config/config.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "cadentia/support/scoped_env.hpp"
#include "cadentia/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using cadentia::config::Config;
using cadentia::testing::read_file;
using cadentia::testing::TempDir;
using cadentia::testing::write_file;

using cadentia::testing::ScopedEnv;

class ConfigTest : public ::testing::Test {
 protected:
  fs::path home() const { return dir_.path() / "home"; }
  fs::path file() const { return home() / "config.json"; }
  TempDir dir_;
  // Must follow `dir_`, because `home()` reads it during initialization.
  ScopedEnv env_{"CADENTIA_HOME", home().c_str()};
};

// Surrounding blanks are trimmed, and a value of blanks alone counts as unset, so the lookup falls
// back to `.cadentia` below `HOME`.
TEST_F(ConfigTest, HomeResolution) {
  {
    ScopedEnv padded("CADENTIA_HOME", "  /x/y \t");
    EXPECT_EQ(*cadentia::config::cadentia_home(), fs::path("/x/y"));
  }
  ScopedEnv user_home("HOME", "/users/me");
  {
    ScopedEnv blank("CADENTIA_HOME", "   ");
    EXPECT_EQ(*cadentia::config::cadentia_home(), fs::path("/users/me/.cadentia"));
  }
  // A null value removes the variable. Both have to go, since either one alone would give a home
  // folder.
  ScopedEnv no_app_home("CADENTIA_HOME", nullptr);
  ScopedEnv no_home("HOME", nullptr);
  const std::string message = "config error: cannot resolve the cadentia home dir: neither CADENTIA_HOME nor HOME is set";
  EXPECT_EQ(cadentia::config::cadentia_home().error().message(), message);
  EXPECT_EQ(Config::load().error().message(), message);
  EXPECT_EQ(Config{}.save().error().message(), message);
  EXPECT_EQ(Config{}.resolved_graph().error().message(), message);
  EXPECT_EQ(Config{}.resolved_playlists_dir().error().message(), message);
}

TEST_F(ConfigTest, LoadWithoutFileGivesDefaultsAndWritesNothing) {
  auto config = Config::load();
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(*config, Config{});
  EXPECT_EQ(config->config_version, 1u);
  // Loading must not create the home folder as a side effect.
  EXPECT_FALSE(fs::exists(home()));
  EXPECT_EQ(*config->resolved_graph(), home() / "music.omb");
  EXPECT_EQ(*config->resolved_playlists_dir(), home() / "playlists");
  // A configured path is returned as written; a relative one is not joined to the home folder.
  config->graph = "rel/graph.omb";
  EXPECT_EQ(*config->resolved_graph(), fs::path("rel/graph.omb"));
}

TEST_F(ConfigTest, ReaderCases) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::string> error;
  };
  // Columns count from 1 and point at the character where reading stopped. In the duplicate case
  // the second key takes columns 23 to 38, so its closing quote gives 38. Unknown members and a
  // higher version are accepted, and the array form may stop early.
  const Case cases[] = {
      {"version only", R"({"config_version": 1})", std::nullopt},
      {"extra member", R"({"config_version": 3, "theme": "dark", "sources": ["/a"]})", std::nullopt},
      {"array form, first only", "[1]", std::nullopt},
      {"array form", R"([1, ["/a"], null, "/p"])", std::nullopt},
      {"empty object", "{}", "missing field `config_version` at line 1 column 2"},
      {"twice", R"({"config_version": 1, "config_version": 1})", "duplicate field `config_version` at line 1 column 38"},
      {"wrong type", R"("x")", "invalid type: string \"x\", expected struct Config at line 1 column 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(file(), c.text);
    auto config = Config::load();
    if (!c.error) {
      EXPECT_TRUE(config.has_value()) << config.error().message();
    } else {
      ASSERT_FALSE(config.has_value());
      EXPECT_EQ(config.error().message(), "config error: parse " + file().string() + ": " + *c.error);
    }
  }
}

TEST_F(ConfigTest, SaveWritesOnlySetMembersAndLoadsBack) {
  Config config;
  config.sources = {"/music"};
  ASSERT_TRUE(config.save());
  EXPECT_EQ(read_file(file()), "{\n  \"config_version\": 1,\n  \"sources\": [\n    \"/music\"\n  ]\n}");
  EXPECT_EQ(*Config::load(), config);
  config.playlists_dir = "/lists";
  ASSERT_TRUE(config.save());
  EXPECT_EQ(*Config::load(), config);
  // The one entry is `config.json`, so saving twice left no temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(home()), fs::directory_iterator()), 1);

  // An unknown member is dropped by loading and saving again, while an empty source list is still
  // written.
  write_file(file(), R"({"config_version": 1, "theme": "dark"})");
  ASSERT_TRUE(Config::load()->save());
  EXPECT_EQ(read_file(file()), "{\n  \"config_version\": 1,\n  \"sources\": []\n}");
}

TEST_F(ConfigTest, SaveSkipsATakenTemporaryName) {
  fs::create_directories(home());
  const fs::path victim = dir_.path() / "victim";
  write_file(victim, "keep");
  // The name contains the process id, which is the same here as in `save`, so the link occupies
  // the temporary name that would be tried. Writing through it would overwrite `victim`.
  fs::create_symlink(victim, home() / (".config.json.tmp." + std::to_string(::getpid())));
  ASSERT_TRUE(Config{}.save());
  EXPECT_EQ(read_file(victim), "keep");
  EXPECT_EQ(*Config::load(), Config{});
}

TEST_F(ConfigTest, SaveFailsWhenHomeCannotBeCreated) {
  // A regular file in the place of a parent folder makes creating the home folder fail.
  write_file(dir_.path() / "blocker", "x");
  ScopedEnv blocked("CADENTIA_HOME", (dir_.path() / "blocker" / "home").c_str());
  auto saved = Config{}.save();
  ASSERT_FALSE(saved.has_value());
  // `rfind` with position 0 tests for a prefix, as the system's reason follows it.
  EXPECT_EQ(saved.error().message().rfind("config error: create " + (dir_.path() / "blocker" / "home").string() + ": ", 0),
            0u);
}

// Sources are stored in resolved form and sorted: the link and the trailing slash both lead to
// `b`, which is already there, and `a` moves ahead of it although it was added later.
TEST_F(ConfigTest, AddAndRemoveSources) {
  const fs::path b = fs::canonical(dir_.path()) / "b";
  const fs::path a = fs::canonical(dir_.path()) / "a";
  fs::create_directories(b);
  fs::create_directories(a);
  fs::create_directory_symlink(b, dir_.path() / "link");
  Config config;
  EXPECT_TRUE(config.add_source(b)->added);
  EXPECT_FALSE(config.add_source(dir_.path() / "link")->added);
  EXPECT_FALSE(config.add_source(b.string() + "/")->added);
  const auto added = config.add_source(a);
  EXPECT_TRUE(added->added);
  EXPECT_EQ(added->path, a.string());
  EXPECT_EQ(config.sources, (std::vector<std::string>{a.string(), b.string()}));

  write_file(dir_.path() / "file.txt", "x");
  EXPECT_EQ(config.add_source(dir_.path() / "file.txt").error().message(),
            "config error: source path " + (fs::canonical(dir_.path()) / "file.txt").string() + " is not a directory");
  EXPECT_EQ(config.add_source(dir_.path() / "absent").error().message(),
            "config error: source directory " + (dir_.path() / "absent").string() +
                " does not exist or is unreadable: No such file or directory");

  // With the folder gone, `b` can no longer be resolved, so only the exact stored text removes it
  // and the form with a slash does not.
  fs::remove(dir_.path() / "link");
  fs::remove_all(b);
  EXPECT_FALSE(config.remove_source(b.string() + "/"));
  EXPECT_TRUE(config.remove_source(b));
  EXPECT_TRUE(config.remove_source(dir_.path() / "." / "a"));  // resolves to the stored form
  EXPECT_TRUE(config.sources.empty());
}

}  // namespace
