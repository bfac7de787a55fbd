/*
 * Runs activations of a github workspace against a real git remote on disk and checks the answer
 * text, the clone, the recorded SHA and the number of builds. Each Remote owns a temporary folder,
 * a bare repository and a workspace whose hooks add to one counter. An activation clones or
 * fetches, then builds or skips depending on what was last recorded, so the checks in a test rely
 * on the activations before them. The failure cases stop one git step each and look at where its
 * cause appears.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "cadentia/support/temp_dir.hpp"
#include "vireo/log/testing/scoped_capture.hpp"
#include "vireo/server/workspace/workspace.hpp"
#include "vireo/support/git_remote.hpp"

namespace vireo::server::workspace {
namespace {

namespace fs = std::filesystem;

using test_support::git;
using test_support::output;
using test_support::quoted;
using test_support::sh;

// The bare repository "o/r" served over file://, and a github workspace cloning from it whose
// hooks count builds.
struct Remote {
  // Members initialise in declaration order: repos, clone and workspace read dir, and remote reads
  // repos, so dir has to stay first.
  cadentia::testing::TempDir dir;
  test_support::GitRemote repos{fs::canonical(dir.path())};
  fs::path remote = repos.remote;
  fs::path clone = fs::canonical(dir.path()) / "ws" / "repos" / "o" / "r";
  int builds = 0;
  // Both build hooks capture this to reach the counter, so a Remote has to stay where it was
  // built; hooks in a copy would still count into the first object.
  Workspace workspace = Workspace::github(fs::canonical(dir.path()) / "ws")
                            .with_clone_base(repos.clone_base())
                            .with_activation_hooks(ActivationHooks{
                                [this](const fs::path&, const std::string&) -> std::expected<void, std::string> {
                                  ++builds;
                                  return {};
                                },
                                [this](const fs::path&, const std::string&, const std::vector<std::string>&)
                                    -> std::expected<void, std::string> {
                                  ++builds;
                                  return {};
                                },
                                {}});

  Remote() { repos.add("o/r"); }
  std::string push_commit() { return repos.push_commit("o/r"); }
  std::expected<std::string, ActivationError> activate(bool force = false,
                                                       const std::optional<RevsRequest>& revs = std::nullopt,
                                                       const std::string& name = "o/r") {
    return workspace.activate(name, force, revs, Activate{});
  }
};

// Object ids of 64 hex digits are ids too: a SHA-256 repository activates and records its HEAD.
TEST(Activate, GithubSha256Repository) {
  Remote remote;
  remote.repos.add("o/s", "--object-format=sha256");
  const fs::path clone = remote.clone.parent_path() / "s";
  EXPECT_EQ(remote.activate(false, std::nullopt, "o/s"), "Cloned 'o/s' at " + clone.string() + ".");
  EXPECT_EQ(remote.workspace.last_built_sha("o/s"), output(git(clone) + "rev-parse HEAD"));
  EXPECT_EQ(remote.workspace.last_built_sha("o/s").value_or("").size(), 64u);
}

TEST(Activate, Github) {
  Remote remote;
  const std::string at = "'o/r' at " + remote.clone.string();
  auto first = remote.activate();
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(*first, "Cloned " + at + ".");
  // The clone brings full history and both tags; the RevsCount{1} request further down answers
  // with v2.
  EXPECT_EQ(output(git(remote.clone) + "rev-parse --is-shallow-repository"), "false");
  EXPECT_EQ(output(git(remote.clone) + "tag"), "v1\nv2");
  EXPECT_EQ(remote.builds, 1);
  EXPECT_EQ(remote.workspace.active_repo_path(), remote.clone);

  const auto built_sha = remote.workspace.last_built_sha("o/r");
  ASSERT_TRUE(built_sha.has_value());
  // HEAD equals the recorded SHA, so the hooks are not called and the count stays at 1. Forcing,
  // below, builds again on the same commit.
  EXPECT_EQ(remote.activate(), "Activated (already up to date) " + at + ". [build skipped: HEAD matches last-built SHA]");
  EXPECT_EQ(remote.builds, 1);
  EXPECT_EQ(remote.workspace.last_built_sha("o/r"), built_sha);

  EXPECT_EQ(remote.activate(true), "Activated (already up to date) " + at + ".");
  EXPECT_EQ(remote.builds, 2);

  const std::string upstream = remote.push_commit();
  EXPECT_EQ(remote.activate(), "Updated " + at + ".");
  EXPECT_EQ(output(git(remote.clone) + "rev-parse HEAD"), upstream);
  EXPECT_EQ(remote.workspace.last_built_sha("o/r"), upstream);

  // HEAD has not moved, but the last build was recorded without revisions, so this request builds
  // again. The update's build and this one take the count from 2 to 4.
  EXPECT_EQ(remote.activate(false, RevsCount{1}), "Activated (already up to date) " + at + ".\nrevs: v2, HEAD");
  EXPECT_EQ(remote.builds, 4);
  // Dropping the revisions is a change too: a plain activation now rebuilds instead of skipping.
  EXPECT_EQ(remote.activate(), "Activated (already up to date) " + at + ".");
  EXPECT_EQ(remote.builds, 5);
}

TEST(Activate, GitFailures) {
  {
    SCOPED_TRACE("unreachable remote");
    Remote remote;
    ASSERT_TRUE(remote.activate().has_value());
    // With the remote renamed away the fetch fails, yet the existing clone still activates and the
    // failure is only a warning.
    fs::rename(remote.remote, remote.remote.string() + ".gone");
    log::testing::ScopedCapture capture;
    auto again = remote.activate();
    ASSERT_TRUE(again.has_value()) << again.error().message();
    EXPECT_TRUE(again->starts_with("Activated (already up to date) 'o/r'")) << *again;
    std::size_t warnings = 0;
    for (const auto& event : capture.events()) {
      warnings += event.level == log::Level::kWarn &&
                  event.message.starts_with("git fetch failed in " + remote.clone.string() + ": ");
    }
    EXPECT_EQ(warnings, 1U);
  }
  {
    SCOPED_TRACE("missing repository");
    Remote remote;
    const auto missing = remote.activate(false, std::nullopt, "o/missing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "activation request 1 source preparation failed");
    // The chain leads from the failed request to its cause, so index 1 holds the git failure.
    ASSERT_EQ(missing.error().chain().size(), 2U);
    EXPECT_TRUE(missing.error().chain()[1].starts_with("git clone failed: ")) << missing.error().chain()[1];
  }
  {
    SCOPED_TRACE("reset that cannot run");
    Remote remote;
    ASSERT_TRUE(remote.activate().has_value());
    remote.push_commit();
    // Git refuses to update the index while index.lock exists, so the reset to the pushed commit
    // fails. The id is 2 because this workspace's first activation took 1.
    cadentia::testing::write_file(remote.clone / ".git" / "index.lock", "");
    const auto reset = remote.activate();
    ASSERT_FALSE(reset.has_value()) << *reset;
    EXPECT_EQ(reset.error().message(), "activation request 2 source preparation failed");
    EXPECT_TRUE(reset.error().chain()[1].starts_with("git reset failed: ")) << reset.error().chain()[1];
  }
  {
    SCOPED_TRACE("unborn HEAD");
    Remote remote;
    // A repository without commits can be cloned, but its HEAD names a branch that does not exist
    // yet, so the failure comes only when HEAD is resolved.
    sh("git init -q --bare " + quoted(remote.remote / "o" / "empty.git"));
    const auto unborn = remote.activate(false, std::nullopt, "o/empty");
    ASSERT_FALSE(unborn.has_value());
    const fs::path dir = remote.clone.parent_path() / "empty";
    EXPECT_EQ(unborn.error().chain().back(), "git rev-parse failed: cannot resolve HEAD in " + dir.string());
  }
}

}  // namespace
}  // namespace vireo::server::workspace
