/*
 * Checks that a folder's fingerprint changes when a file the walk keeps changes, and stays the
 * same for hidden or git-ignored files. Each case builds its own work tree, takes a fingerprint,
 * alters one file and compares the second value with the first.
 */
#include "vireo/server/workspace/fingerprint.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cadentia/support/temp_dir.hpp"

namespace vireo::server::workspace {
namespace {

namespace fs = std::filesystem;

// A git work tree holding a kept file, a hidden folder's file and a file its .gitignore names.
struct IgnoringTree {
  cadentia::testing::TempDir dir;
  fs::path root = dir.path() / "tree";
  IgnoringTree() {
    fs::create_directories(root / ".hidden");
    const std::string init = "git init -q '" + root.string() + "'";
    // The tree has to be a real git repository so that its .gitignore applies.
    EXPECT_EQ(std::system(init.c_str()), 0);
    cadentia::testing::write_file(root / "kept.txt", "k");
    cadentia::testing::write_file(root / ".hidden" / "x", "h");
    cadentia::testing::write_file(root / ".gitignore", "ignored.txt\n");
    cadentia::testing::write_file(root / "ignored.txt", "i");
  }
};

void touch_later(const fs::path& file) {
  // A whole hour is far beyond the timestamp steps of common file systems.
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::hours(1));
}

TEST(Fingerprint, Form) {
  IgnoringTree tree;
  const std::string first = fingerprint(tree.root);
  // Six characters of 'local-' and sixteen hex digits make 22; the search below starts at index 6
  // to skip the prefix.
  ASSERT_EQ(first.size(), 22U);
  EXPECT_TRUE(first.starts_with("local-"));
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef", 6), std::string::npos) << first;
  EXPECT_EQ(fingerprint(tree.root), first);
}

TEST(Fingerprint, FollowsWhatTheWalkKeeps) {
  const struct {
    const char* file;
    bool changes;
  } cases[] = {{"kept.txt", true}, {".hidden/x", false}, {"ignored.txt", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    IgnoringTree tree;
    const std::string before = fingerprint(tree.root);
    touch_later(tree.root / c.file);
    EXPECT_EQ(fingerprint(tree.root) != before, c.changes);
  }
}

TEST(Fingerprint, SizeCounts) {
  IgnoringTree tree;
  const std::string before = fingerprint(tree.root);
  const auto time = fs::last_write_time(tree.root / "kept.txt");
  cadentia::testing::write_file(tree.root / "kept.txt", "longer");
  // Putting the old time back leaves the size, now 6 bytes instead of 1, as the visible
  // difference.
  fs::last_write_time(tree.root / "kept.txt", time);
  EXPECT_NE(fingerprint(tree.root), before);
}

}  // namespace
}  // namespace vireo::server::workspace
