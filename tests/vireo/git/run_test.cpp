/*
 * Runs the real git program through both runners and checks what comes back. A git that ran and
 * failed is still a value, with its exit status and output; the error side is for a git that
 * couldn't be started. The tests need git installed and temporary folders that lie outside any
 * repository.
 */
#include "vireo/git/run.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cadentia/support/temp_dir.hpp"

namespace vireo::git {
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
  // This is git's id for an empty blob; any byte of inherited input would change it.
  EXPECT_EQ(ran->standard_output, "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391\n");
}

TEST(GitRun, MissingDirectoryIsNotStarted) {
  const std::vector<std::string> version{"--version"};
  const auto ran = run(version, "/nonexistent/directory/for/git");
  ASSERT_FALSE(ran.has_value());
  // The working directory must exist before git can start, even for a command that doesn't use it.
  EXPECT_EQ(ran.error(), "not started");
}

TEST(GitRunCaptured, BothOutputsAndTheCut) {
  cadentia::testing::TempDir dir;
  const std::vector<std::string> rev_parse{"rev-parse", "--git-dir"};
  const auto outside = run_captured(rev_parse, dir.path(), 1024);
  ASSERT_TRUE(outside.has_value()) << outside.error();
  EXPECT_NE(outside->exit_status, 0);
  EXPECT_TRUE(outside->standard_error.starts_with("fatal: not a git repository")) << outside->standard_error;
  // The message is shorter than the limit of 1024, so nothing is cut.
  EXPECT_FALSE(outside->output_cut);

  // Past the limit the output stops there and git is ended.
  const std::vector<std::string> help{"help", "-a"};
  const auto cut = run_captured(help, dir.path(), 5);
  ASSERT_TRUE(cut.has_value());
  EXPECT_TRUE(cut->output_cut);
  // The output kept is exactly the limit, and the cut counts as a result, not an error.
  EXPECT_EQ(cut->standard_output.size(), 5U);

  const auto missing = run_captured(help, "/nonexistent/directory/for/git", 5);
  ASSERT_FALSE(missing.has_value());
  // Here the system's reason is passed on, where `run` gives a fixed text.
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace vireo::git
