/*
 * Checks which file a requested path leads to when several roots are given, and that nothing
 * outside them is reached. One small tree with sibling folders, links and a missing root serves
 * all cases, and the working directory is moved into it because resolution also tries paths from
 * there.
 */
#include "vireo/server/source/roots.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cadentia/support/temp_dir.hpp"
#include "vireo/server/source/read_source.hpp"
#include "vireo/support/scoped_current_directory.hpp"

namespace vireo::server::source {
namespace {

namespace fs = std::filesystem;
using cadentia::testing::write_file;

TEST(ResolveUnderRoots, Table) {
  cadentia::testing::TempDir dir;
  // Canonical, since results come back with links resolved and would not compare equal if the
  // temporary folder itself lay behind a link.
  const fs::path t = fs::canonical(dir.path());
  write_file(t / "ab/x.txt", "x");
  write_file(t / "ab/y", "y");
  write_file(t / "a/z.txt", "z");
  write_file(t / "outside.txt", "o");
  fs::create_directories(t / "a/sub");
  // A link inside a root whose target lies in none; its name alone would pass.
  fs::create_symlink("/etc/hostname", t / "a/out");
  fs::create_symlink(t / "a/z.txt", t / "a/in");
  const test_support::ScopedCurrentDirectory cwd(t);
  const std::string a = (t / "a").string();
  const std::string ab = (t / "ab").string();
  const std::string missing = (t / "missing").string();
  // The missing root comes first, so each lookup has to get past it.
  const std::vector<std::string> all{missing, a, ab};

  const struct {
    std::string file_path;
    std::vector<std::string> roots;
    // Empty means refused or not found. "../ab/y" leaves root a but lands in root ab, so it is
    // accepted while ab is listed and refused once only a remains.
    std::optional<fs::path> expected;
  } cases[] = {
      {"x.txt", all, t / "ab/x.txt"},
      {"../ab/y", all, t / "ab/y"},
      {"../ab/y", {missing, a}, std::nullopt},
      {"sub/../z.txt", all, t / "a/z.txt"},
      {"out", all, std::nullopt},
      {"in", all, t / "a/z.txt"},
      {(t / "a/z.txt").string(), all, t / "a/z.txt"},
      {(t / "outside.txt").string(), all, std::nullopt},
      {"a/z.txt", all, t / "a/z.txt"},  // only against the working directory, inside root a
      {"outside.txt", all, std::nullopt},  // only against the working directory, inside no root
      {"x.txt", {missing, (t / "gone").string()}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_path + " with " + std::to_string(c.roots.size()) + " roots");
    EXPECT_EQ(resolve_under_roots(c.file_path, c.roots), c.expected);
  }
  // With every root missing the tool answers not-found, not the no-source-root message.
  EXPECT_EQ(read_source("x.txt", {missing}, {}), "Error: file not found or access denied: x.txt");
}

}  // namespace
}  // namespace vireo::server::source
