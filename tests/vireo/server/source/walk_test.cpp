/*
 * Runs the directory walker over small real trees and compares the set of visited paths with the
 * expected one. The tests cover where ignore rules come from, how an override glob changes them, a
 * listing too long for one read and a folder that cannot be opened. Each expected set is complete,
 * so a path too many fails a case just as a missing one does.
 */
#include "vireo/server/source/walk.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>

#include "common/support/child_process.hpp"
#include "cadentia/support/scoped_env.hpp"
#include "cadentia/support/temp_dir.hpp"

namespace vireo::server::source::walk {
namespace {

namespace fs = std::filesystem;
using cadentia::testing::write_file;

// The paths the walk visits under `root`, relative to it.
std::set<std::string> visited(const fs::path& root, WalkOptions options = {}) {
  std::set<std::string> paths;
  Walker({root.string()}, std::move(options)).run([&](const fs::path& path, fs::file_type, const Place&) {
    // The comparison is on text alone, so it does not resolve links or "..": visited paths have to
    // begin with the root as it was named.
    paths.insert(path.lexically_relative(root).string());
    return true;
  });
  return paths;
}

void git_init(const fs::path& repo) {
  fs::create_directories(repo);
  ASSERT_EQ(std::system(("git init -q '" + repo.string() + "'").c_str()), 0);
}

TEST(Walk, Table) {
  cadentia::testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  write_file(home / ".gitconfig", "[core]\n\texcludesFile = ~/global-ignore\n");
  write_file(home / "global-ignore", "global.txt\n");
  // Both the .gitconfig and the ~ inside it are looked up through HOME, so the global ignore file
  // comes from this tree and not from the user running the tests.
  const cadentia::testing::ScopedEnv home_env("HOME", home.c_str());
  const cadentia::testing::ScopedEnv xdg_env("XDG_CONFIG_HOME", nullptr);

  const fs::path repo = dir.path() / "repo";
  git_init(repo);
  // Each source of rules hides one entry: this file target/, the exclude file excluded.txt and the
  // global file global.txt. The dot alone hides .hidden.
  write_file(repo / ".gitignore", "target/\n");
  write_file(repo / ".git/info/exclude", "excluded.txt\n");
  for (const char* file : {"src/a.txt", ".hidden/f", "target/t.txt", "excluded.txt", "global.txt"}) {
    write_file(repo / file, "x");
  }
  fs::create_symlink(repo / "src/a.txt", repo / "link_file");
  // Expected as an entry of its own without link_dir/a.txt, so the walk lists a linked folder but
  // does not enter it.
  fs::create_symlink(repo / "src", repo / "link_dir");

  const fs::path plain = dir.path() / "plain";
  write_file(plain / ".ignore", "skipme\n");
  // There is no repository here, so this rule has no effect and "kept" is visited.
  write_file(plain / ".gitignore", "kept\n");
  write_file(plain / "skipme", "x");
  write_file(plain / "kept", "x");

  const fs::path parent = dir.path() / "parent";
  // Lies above the root that is walked. The last three cases reach the same child folder directly,
  // through a link and with "..", and the rule has to be found each time.
  write_file(parent / ".ignore", "deep.txt\n");
  write_file(parent / "child/deep.txt", "x");
  write_file(parent / "child/other.txt", "x");
  fs::create_symlink(parent, dir.path() / "parent_link");


  const struct {
    const char* name;
    fs::path root;
    std::set<std::string> expected;
  } cases[] = {
      {"git tree", repo, {"src", "src/a.txt", "link_file", "link_dir"}},
      {".ignore outside git, .gitignore not", plain, {"kept"}},
      {"a parent's .ignore", parent / "child", {"other.txt"}},
      {"a parent's .ignore, the root named through a link", dir.path() / "parent_link/child", {"other.txt"}},
      {"a parent's .ignore, the root named with ..", parent / "child/../child/", {"other.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(visited(c.root), c.expected);
  }
}

TEST(Walk, AFolderListingLongerThanTheReadAheadStillHasItsIgnoreFileRead) {
  cadentia::testing::TempDir dir;
  const fs::path crowded = dir.path() / "crowded";
  write_file(crowded / ".ignore", "skipped.txt\n");
  write_file(crowded / "skipped.txt", "x");
  // On Linux an entry is 19 bytes of header, 200 of name and a terminator, 220 rounded up to 224.
  // The listing comes to some 336000 bytes, and .ignore may stand anywhere in it.
  constexpr int kNames = 1500;  // of some 224 bytes each in the listing
  for (int n = 0; n < kNames; ++n) write_file(crowded / fmt::format("{:0>200}", n), "");
  const std::set<std::string> seen = visited(crowded);
  // Exactly the numbered files: .ignore is hidden and skipped.txt is ruled out.
  EXPECT_EQ(seen.size(), std::size_t{kNames});
  EXPECT_FALSE(seen.contains("skipped.txt"));
}

TEST(Walk, Overrides) {
  cadentia::testing::TempDir dir;
  const fs::path root = dir.path() / "repo";
  git_init(root);
  write_file(root / ".gitignore", "ignored/\nskipped.py\n");
  for (const char* file : {"a.py", "b.txt", "sub/c.py", "ignored/d.py", "skipped.py", ".hidden.py"}) {
    write_file(root / file, "x");
  }
  const auto with = [](const char* glob) {
    WalkOptions options;
    // Dereferenced unchecked, so only globs that compile may be passed in.
    options.override = *Override::compile(glob);
    return options;
  };
  const struct {
    const char* glob;
    // The glob "!*.py" only takes files away: ignored and hidden entries stay out, and "sub" is
    // still listed although its one file is gone.
    std::set<std::string> expected;
  } cases[] = {
      // A selecting glob walks every directory and brings back an ignored or hidden file, but
      // not one inside an ignored directory.
      {"*.py", {"a.py", "sub", "sub/c.py", "skipped.py", ".hidden.py"}},
      {"sub/*.py", {"sub", "sub/c.py"}},
      {"!*.py", {"b.txt", "sub"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.glob);
    EXPECT_EQ(visited(root, with(c.glob)), c.expected);
  }
  const auto invalid = Override::compile("[");
  // Has to be fatal, as error() may not be called on a result that holds a value.
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().kind, OverrideError::Kind::kInvalidGlob);
  EXPECT_EQ(invalid.error().message, "unclosed character class; missing ']'");
}

TEST(Walk, UnreadableDirectoryIsSkippedSilently) {
  cadentia::testing::TempDir dir;
  const fs::path root = dir.path() / "tree";
  write_file(root / "open/a.txt", "x");
  write_file(root / "locked/b.txt", "x");
  // Without any permission bits the folder can be seen in its parent but not listed, hence
  // "locked" without "locked/b.txt".
  fs::permissions(root / "locked", fs::perms::none);
  // As an unprivileged user, since the tests may run as root, who reads everything.
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // The group goes first: once the user id is dropped, the process may no longer change its
    // group. _exit keeps the child from running the parent's cleanup, which would remove the tree.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const std::set<std::string> expected{"open", "open/a.txt", "locked"};
    ::_exit(visited(root) == expected ? 0 : 1);
  }
  const std::optional<int> waited = common::testing::wait_for_child(child, "the unprivileged walking child process");
  ASSERT_TRUE(waited.has_value());
  const int status = *waited;
  // Opened again so that the tree can be removed afterwards.
  fs::permissions(root / "locked", fs::perms::owner_all);
  ASSERT_TRUE(WIFEXITED(status));
  // 1 means the visited paths differed, 2 that the child could not give up its privileges.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace vireo::server::source::walk
