/*
 * Checks how a Last.fm key is read from a .env file and which source wins when several offer one.
 * The first test feeds a table of file texts to key_in_env_file. The others hand api_key a
 * KeySources value with the environment text, current folder and home, and compare its choice with
 * the label from api_key_source.
 */
#include "cadentia/enrich/api_key.hpp"

#include <gtest/gtest.h>

#include "enrich_test_support.hpp"

namespace cadentia::enrich {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(KeyInEnvFile, ParsesAssignmentsAsShellFilesWriteThem) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> key;
  };
  // Quotes come off only as a pair: `"abc` keeps its opening quote, while `""` strips to nothing
  // and counts as no key.
  const Case cases[] = {
      {"plain", "LASTFM_API_KEY=abc\n", "abc"},
      {"export and double quotes", "export LASTFM_API_KEY=\"abc\"\r\n", "abc"},
      {"spaces and single quotes", "  LASTFM_API_KEY = 'abc'  ", "abc"},
      {"opening quote only", "LASTFM_API_KEY=\"abc", "\"abc"},
      {"empty quotes", "LASTFM_API_KEY=\"\"", std::nullopt},
      {"later line wins", "LASTFM_API_KEY=one\nLASTFM_API_KEY=two\n", "two"},
      {"commented out", "# LASTFM_API_KEY=abc\n", std::nullopt},
      {"lower-case name", "lastfm_api_key=abc\n", std::nullopt},
      {"inline comment is kept", "LASTFM_API_KEY=abc # note", "abc # note"},
      {"line without equals", "LASTFM_API_KEY\nOTHER=1", std::nullopt},
      {"not UTF-8", "LASTFM_API_KEY=\xff", std::nullopt},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.path() / ".env", c.text);
    EXPECT_EQ(key_in_env_file(dir.path() / ".env"), c.key);
  }
  EXPECT_EQ(key_in_env_file(dir.path() / "missing.env"), std::nullopt);
}

TEST(ApiKey, TakesTheFirstNonBlankSource) {
  TempDir dir;
  const auto cwd = dir.path() / "cwd", root = dir.path() / "root", home = dir.path() / "home";
  std::filesystem::create_directories(cwd);
  // The third member is the folder that itself holds .env, which the label shows as ~/.cadentia.
  KeySources sources{std::nullopt, cwd, home};
  // Sources are added from weakest to strongest and none is removed, so each new answer proves
  // that the newcomer overrides those before it.
  write_file(home / ".env", "LASTFM_API_KEY=from-home");
  EXPECT_EQ(api_key(root, std::nullopt, sources), "from-home");
  EXPECT_EQ(api_key_source(sources), "~/.cadentia/.env");
  write_file(root / ".env", "LASTFM_API_KEY=from-root");
  EXPECT_EQ(api_key(root, std::nullopt, sources), "from-root");
  EXPECT_EQ(api_key_source(sources), "~/.cadentia/.env");  // the display knows no library
  write_file(cwd / ".env", "LASTFM_API_KEY=from-cwd");
  EXPECT_EQ(api_key(root, std::nullopt, sources), "from-cwd");
  EXPECT_EQ(api_key_source(sources), ".env (current dir)");
  // Blank text counts as absent, so the current folder still answers; below, " from-env " is
  // trimmed before use.
  sources.environment = "   ";
  EXPECT_EQ(api_key(root, std::nullopt, sources), "from-cwd");
  sources.environment = " from-env ";
  EXPECT_EQ(api_key(root, std::nullopt, sources), "from-env");
  EXPECT_EQ(api_key_source(sources), "env: LASTFM_API_KEY");
  EXPECT_EQ(api_key(root, std::string("  "), sources), "from-env");
  EXPECT_EQ(api_key(root, std::string(" explicit "), sources), "explicit");
}

TEST(ApiKey, WithoutAnyKeyFailsWithTheSetupHint) {
  TempDir dir;
  // The current folder exists but has no .env, there is no home, and the library root is never
  // created.
  const KeySources sources{std::nullopt, dir.path(), std::nullopt};
  auto key = api_key(dir.path() / "root", std::nullopt, sources);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().message(),
            "enrich error: no LASTFM_API_KEY — set the env var, or add `LASTFM_API_KEY=...` to a .env file in the "
            "current dir, the library root, or ~/.cadentia/.env");
  EXPECT_EQ(api_key_source(sources), std::nullopt);
}

}  // namespace
}  // namespace cadentia::enrich
