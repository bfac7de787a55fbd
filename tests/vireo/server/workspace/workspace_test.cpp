/*
 * Checks what a workspace reports about itself, namely its kind, active repository and default
 * GitHub repository, and how a revisions request is read from JSON. For a local workspace the
 * default comes from the origin remote of a real git repository built for each case; for a github
 * workspace it is the name last published as active. The expected values also pin down the edge
 * cases of remote addresses, path names and malformed JSON.
 */
#include "vireo/server/workspace/workspace.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cadentia/support/temp_dir.hpp"
#include "common/json/decode.hpp"
#include "vireo/server/workspace/revs_request.hpp"

namespace vireo::server::workspace {
namespace {

// A local repository under a temporary directory, with `remote` as its origin when given.
std::filesystem::path make_repository(const std::filesystem::path& dir, const std::optional<std::string>& remote) {
  const auto repo = dir / "repo";
  std::string command = "git init -q '" + repo.string() + "'";
  if (remote) command += " && git -C '" + repo.string() + "' remote add origin '" + *remote + "'";
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns one.
  EXPECT_EQ(std::system(command.c_str()), 0);
  return repo;
}

TEST(DefaultGithubRepo, Table) {
  struct Case {
    std::optional<std::string> remote;
    std::optional<std::string> expected;
  };
  // A .git ending is dropped only when it ends the address: o/r.git gives o/r, but o/r.git/ loses
  // just the slash and stays o/r.git. Another host, a missing name or a third path component gives
  // no repository.
  const Case cases[] = {
      {"git@github.com:o/r.git", "o/r"},
      {"https://github.com/o/r", "o/r"},
      {"http://github.com/o/r/", "o/r"},
      {"ssh://git@github.com/o/r.git", "o/r"},
      {"https://github.com/o/r.git/", "o/r.git"},
      {"https://github.com/o/r/x", std::nullopt},
      {"https://gitlab.com/o/r", std::nullopt},
      {"git@github.com:o", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remote.value_or("(no remote)"));
    // A new directory for each case, since make_repository always uses the name repo and adding
    // origin twice to one repository would fail.
    cadentia::testing::TempDir dir;
    const Workspace workspace = Workspace::local(make_repository(dir.path(), c.remote));
    EXPECT_EQ(workspace.default_github_repo(), c.expected);
  }
}

TEST(DefaultGithubRepo, NoActiveRootAndGithubKind) {
  EXPECT_EQ(Workspace::local("").default_github_repo(), std::nullopt);
  const Workspace github = Workspace::github("/tmp/ws");
  EXPECT_EQ(github.default_github_repo(), std::nullopt);
  const Workspace copy = github;
  // Published through the copy and read back through the original, so the active repository must
  // be shared between handles.
  copy.publish_active("acme/tool", "/tmp/ws/repos/acme/tool");
  EXPECT_EQ(github.default_github_repo(), "acme/tool");
  EXPECT_EQ(github.active_repo_path(), std::filesystem::path("/tmp/ws/repos/acme/tool"));
}

TEST(Workspace, LocalRootStartsActive) {
  const Workspace workspace = Workspace::local("/srv/code/project");
  EXPECT_EQ(workspace.kind(), WorkspaceKind::kLocal);
  EXPECT_EQ(workspace.active_repo_name(), "local/project");
  EXPECT_EQ(workspace.active_repo_path(), std::filesystem::path("/srv/code/project"));
  // The name is built from the last path component: /srv/code/ gives local/code despite its slash,
  // while the root has no component and falls back to local.
  EXPECT_EQ(synthesize_local_name("/"), "local/local");
  EXPECT_EQ(synthesize_local_name("/srv/code/"), "local/code");
  EXPECT_EQ(Workspace::local("").active_repo_name(), std::nullopt);
}

TEST(RevsRequest, Reading) {
  struct Case {
    const char* json;
    std::optional<RevsRequest> expected;  // absent: the read fails
  };
  // Zero and an empty list are valid requests, distinct from a failed read. A count must be a
  // non-negative integer, and list elements must be strings, so [1] fails.
  const Case cases[] = {
      {"3", RevsCount{3}},
      {"0", RevsCount{0}},
      {R"(["v1.0","HEAD~2"])", RevsList{{"v1.0", "HEAD~2"}}},
      {"[]", RevsList{}},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {R"("v1")", std::nullopt},
      {R"([1])", std::nullopt},
      {R"({"n":1})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto read = common::json::decode<RevsRequest>(c.json);
    if (c.expected) {
      ASSERT_TRUE(read.has_value()) << read.error().message();
      EXPECT_EQ(*read, *c.expected);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().description(), "data did not match any variant of untagged enum RevsRequest");
    }
  }
  // Null decodes successfully to an empty optional, so the outer result holds a value while the
  // inner one does not.
  const auto absent = common::json::decode<std::optional<RevsRequest>>("null");
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());
}

}  // namespace
}  // namespace vireo::server::workspace
