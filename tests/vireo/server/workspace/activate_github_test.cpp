#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "cadentia/support/temp_dir.hpp"
#include "vireo/log/testing/scoped_capture.hpp"
#include "vireo/server/workspace/workspace.hpp"

namespace vireo::server::workspace {
namespace {

namespace fs = std::filesystem;

void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

std::string quoted(const fs::path& path) {
  std::string text(1, '\'');
  text.append(path.string()).push_back('\'');
  return text;
}

// Bare repositories under "remote" served over file://, the work tree that feeds them, and a
// github workspace cloning from them whose hooks count builds.
struct Remote {
  cadentia::testing::TempDir dir;
  fs::path remote = fs::canonical(dir.path()) / "remote";
  fs::path work = fs::canonical(dir.path()) / "work";
  fs::path clone = fs::canonical(dir.path()) / "ws" / "repos" / "o" / "r";
  int builds = 0;
  Workspace workspace = Workspace::github(fs::canonical(dir.path()) / "ws")
                            .with_clone_base("file://" + remote.string() + "/")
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

  Remote() {
    sh("git init -q -b main " + quoted(work));
    commit("c1");
    sh(git(work) + "tag v1");
    commit("c2");
    sh(git(work) + "tag v2");
    sh("git clone -q --bare " + quoted(work) + " " + quoted(remote / "o" / "r.git"));
    sh(git(remote / "o" / "r.git") + "config uploadpack.allowFilter true");
  }
  static std::string git(const fs::path& repo) { return "git -C " + quoted(repo) + " "; }
  void commit(const std::string& message) {
    sh(git(work) + "-c user.name=t -c user.email=t@t commit -q --allow-empty -m " + message);
  }
  // A new upstream commit; its id.
  std::string push_commit() {
    commit("c3");
    sh(git(work) + "push -q " + quoted(remote / "o" / "r.git") + " main");
    return output(git(work) + "rev-parse HEAD");
  }
  static std::string output(const std::string& command) {
    std::string text;
    FILE* pipe = ::popen(command.c_str(), "r");
    for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe)) text += static_cast<char>(c);
    ::pclose(pipe);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }
  std::expected<std::string, ActivationError> activate(bool force = false,
                                                       const std::optional<RevsRequest>& revs = std::nullopt,
                                                       const std::string& name = "o/r") {
    return workspace.activate(name, force, revs, Activate{});
  }
};

TEST(Activate, Github) {
  Remote remote;
  const std::string at = "'o/r' at " + remote.clone.string();
  auto first = remote.activate();
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(*first, "Cloned " + at + ".");
  EXPECT_EQ(Remote::output(Remote::git(remote.clone) + "rev-parse --is-shallow-repository"), "false");
  EXPECT_EQ(Remote::output(Remote::git(remote.clone) + "tag"), "v1\nv2");
  EXPECT_EQ(remote.builds, 1);
  EXPECT_EQ(remote.workspace.active_repo_path(), remote.clone);

  const auto built_sha = remote.workspace.last_built_sha("o/r");
  ASSERT_TRUE(built_sha.has_value());
  EXPECT_EQ(remote.activate(), "Activated (already up to date) " + at + ". [build skipped: HEAD matches last-built SHA]");
  EXPECT_EQ(remote.builds, 1);
  EXPECT_EQ(remote.workspace.last_built_sha("o/r"), built_sha);

  EXPECT_EQ(remote.activate(true), "Activated (already up to date) " + at + ".");
  EXPECT_EQ(remote.builds, 2);

  const std::string upstream = remote.push_commit();
  EXPECT_EQ(remote.activate(), "Updated " + at + ".");
  EXPECT_EQ(Remote::output(Remote::git(remote.clone) + "rev-parse HEAD"), upstream);
  EXPECT_EQ(remote.workspace.last_built_sha("o/r"), upstream);

  EXPECT_EQ(remote.activate(false, RevsCount{1}), "Activated (already up to date) " + at + ".\nrevs: v2, HEAD");
  EXPECT_EQ(remote.builds, 4);
  EXPECT_EQ(remote.activate(), "Activated (already up to date) " + at + ".");
  EXPECT_EQ(remote.builds, 5);
}

TEST(Activate, GitFailures) {
  {
    SCOPED_TRACE("unreachable remote");
    Remote remote;
    ASSERT_TRUE(remote.activate().has_value());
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
    ASSERT_EQ(missing.error().chain().size(), 2U);
    EXPECT_TRUE(missing.error().chain()[1].starts_with("git clone failed: ")) << missing.error().chain()[1];
  }
  {
    SCOPED_TRACE("reset that cannot run");
    Remote remote;
    ASSERT_TRUE(remote.activate().has_value());
    remote.push_commit();
    cadentia::testing::write_file(remote.clone / ".git" / "index.lock", "");
    const auto reset = remote.activate();
    ASSERT_FALSE(reset.has_value()) << *reset;
    EXPECT_EQ(reset.error().message(), "activation request 2 source preparation failed");
    EXPECT_TRUE(reset.error().chain()[1].starts_with("git reset failed: ")) << reset.error().chain()[1];
  }
  {
    SCOPED_TRACE("unborn HEAD");
    Remote remote;
    sh("git init -q --bare " + quoted(remote.remote / "o" / "empty.git"));
    const auto unborn = remote.activate(false, std::nullopt, "o/empty");
    ASSERT_FALSE(unborn.has_value());
    const fs::path dir = remote.clone.parent_path() / "empty";
    EXPECT_EQ(unborn.error().chain().back(), "git rev-parse failed: cannot resolve HEAD in " + dir.string());
  }
}

}  // namespace
}  // namespace vireo::server::workspace
