#include "vireo/server/git/run.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cadentia/support/temp_dir.hpp"

namespace vireo::server::git {
namespace {

TEST(GitRun, OutputStatusAndDirectory) {
  cadentia::testing::TempDir dir;
  const std::vector<std::string> version{"--version"};
  const auto ran = run(version, dir.path());
  ASSERT_TRUE(ran.has_value()) << ran.error();
  EXPECT_EQ(ran->exit_status, 0);
  EXPECT_TRUE(ran->standard_output.starts_with("git version")) << ran->standard_output;

  // Outside a repository `git rev-parse` fails: the directory given was used.
  const std::vector<std::string> rev_parse{"rev-parse", "--git-dir"};
  const auto outside = run(rev_parse, dir.path());
  ASSERT_TRUE(outside.has_value());
  EXPECT_NE(outside->exit_status, 0);
  EXPECT_EQ(outside->standard_output, "");
}

TEST(GitRun, StandardInputIsEmpty) {
  // git reads its standard input to the end: empty, not the caller's own input.
  cadentia::testing::TempDir dir;
  const std::vector<std::string> hash{"hash-object", "--stdin"};
  const auto ran = run(hash, dir.path());
  ASSERT_TRUE(ran.has_value());
  EXPECT_EQ(ran->standard_output, "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391\n");
}

TEST(GitRun, MissingDirectoryIsNotStarted) {
  const std::vector<std::string> version{"--version"};
  const auto ran = run(version, "/nonexistent/directory/for/git");
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error(), "not started");
}

}  // namespace
}  // namespace vireo::server::git
