/*
 * Runs resolve_repo_from against real git checkouts in temporary directories and pins the order of
 * its sources: an explicit name, then the default provider, then the origin remote of the current
 * directory. The tests set process-wide state, the current directory or PATH, through scoped
 * objects before they resolve. The last two tests put a stub in place of git or leave none to
 * find, to show when git is started and what its failure turns into.
 */
#include "vireo/github/repo_resolution.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "cadentia/support/scoped_env.hpp"
#include "cadentia/support/temp_dir.hpp"
#include "vireo/support/scoped_current_directory.hpp"

namespace vireo::github {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedCurrentDirectory;

// Both error texts are compared in full, so a change of wording in the code under test has to be
// made here too.
constexpr const char* kInvalidRepo = "Invalid repo name. Use 'org/repo' format, e.g. 'numpy/numpy'.";
constexpr const char* kNoRepository =
    "No active repository. Pass `repo_name='org/repo'`, configure a default in the server, or run from a directory "
    "whose git remote points at github.com.";

// A directory `dir`/repo: a git repository with `remote` as its origin, or a plain directory
// outside any repository without one.
fs::path checkout(const fs::path& dir, const std::optional<std::string>& remote) {
  const fs::path repo = dir / "repo";
  fs::create_directories(repo);
  if (remote) {
    // The paths and the remote stand in single quotes for the shell, so none of them may contain
    // one. The `&&` makes the exit status 0 only if both git commands succeed.
    const std::string command =
        "git init -q '" + repo.string() + "' && git -C '" + repo.string() + "' remote add origin '" + *remote + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  return repo;
}

TEST(ResolveRepo, Table) {
  const DefaultRepoProvider none;
  // `none` holds no function at all and `empty` is a function that returns no name. Both have to
  // fall through to the git remote.
  const DefaultRepoProvider empty = [] { return std::optional<std::string>(); };
  const DefaultRepoProvider named = [] { return std::optional<std::string>("p/q"); };
  const DefaultRepoProvider malformed = [] { return std::optional<std::string>("p"); };
  const struct {
    const char* name;
    // A reference, so the providers above have to outlive the table.
    const DefaultRepoProvider& provider;
    std::optional<std::string> explicit_repo;
    std::optional<std::string> remote;  // absent: no repository
    std::string expected;
    bool ok;
  } cases[] = {
      {"explicit", named, "o/r", "git@github.com:x/y.git", "o/r", true},
      {"provider", named, std::nullopt, "git@github.com:x/y.git", "p/q", true},
      {"provider's bad name", malformed, std::nullopt, "git@github.com:x/y.git", kInvalidRepo, false},
      {"ssh remote", empty, std::nullopt, "git@github.com:o/r.git", "o/r", true},
      {"https remote", none, std::nullopt, "https://github.com/o/r", "o/r", true},
      {"http remote with .git", none, std::nullopt, "http://github.com/o/r.git", "o/r", true},
      {"trailing slash", none, std::nullopt, "https://github.com/o/r/", kNoRepository, false},
      {"three parts", none, std::nullopt, "https://github.com/o/r/x", kNoRepository, false},
      {"another host", none, std::nullopt, "git@gitlab.com:o/r.git", kNoRepository, false},
      {"host as a pattern", none, std::nullopt, "git@githubxcom:o/r.git", kNoRepository, false},
      {"outside a repository", none, std::nullopt, std::nullopt, kNoRepository, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cadentia::testing::TempDir dir;
    // Declared after `dir` and so destroyed before it: the working directory is dealt with before
    // the temporary directory goes.
    const ScopedCurrentDirectory cwd(checkout(dir.path(), c.remote));
    const auto resolved = resolve_repo_from(c.provider, c.explicit_repo);
    ASSERT_EQ(resolved.has_value(), c.ok);
    EXPECT_EQ(c.ok ? *resolved : resolved.error(), c.expected);
  }
}

TEST(ResolveRepo, InvalidExplicitNameRunsNoGit) {
  cadentia::testing::TempDir dir;
  const fs::path bin = dir.path() / "bin";
  const fs::path starts = dir.path() / "starts";
  // The stub adds a line to `starts` on each run and exits 1, so the mere existence of that file
  // tells whether git was started.
  cadentia::testing::write_file(bin / "git", "#!/bin/sh\necho started >> '" + starts.string() + "'\nexit 1\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  // PATH holds nothing but `bin`, so the stub is the git that gets found. It needs no PATH itself:
  // /bin/sh is named in full and `echo` is built into the shell.
  cadentia::testing::ScopedEnv path("PATH", bin.c_str());
  const DefaultRepoProvider named = [] { return std::optional<std::string>("p/q"); };
  for (const char* name : {"o/r/x", "o/", "/r", "or", ""}) {
    SCOPED_TRACE(name);
    // The provider has a valid name to offer, so the error also shows that a bad explicit name is
    // not replaced by a later source. An empty string counts as a given name, unlike std::nullopt.
    const auto resolved = resolve_repo_from(named, std::string(name));
    ASSERT_FALSE(resolved.has_value());
    EXPECT_EQ(resolved.error(), kInvalidRepo);
  }
  // This check has to come before the fallback below, which creates the file.
  EXPECT_FALSE(fs::exists(starts));
  // The stub does run when resolution reaches the remote, and its failure is no repository.
  const auto fallback = resolve_repo_from(DefaultRepoProvider(), std::nullopt);
  ASSERT_FALSE(fallback.has_value());
  EXPECT_EQ(fallback.error(), kNoRepository);
  EXPECT_TRUE(fs::exists(starts));
}

// A git that cannot be started gives the same answer as one that exits with a failure, not an
// error of its own.
TEST(ResolveRepo, GitThatCannotStart) {
  cadentia::testing::TempDir dir;
  const ScopedCurrentDirectory cwd(dir.path());
  cadentia::testing::ScopedEnv path("PATH", "");
  const auto resolved = resolve_repo_from(DefaultRepoProvider(), std::nullopt);
  ASSERT_FALSE(resolved.has_value());
  EXPECT_EQ(resolved.error(), kNoRepository);
}

}  // namespace
}  // namespace vireo::github
