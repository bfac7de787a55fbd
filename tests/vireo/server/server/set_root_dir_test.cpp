/*
 * Calls the set_root_dir tool on a local workspace over real temporary directories, then checks
 * both the answer and what the workspace reports. LocalServer keeps the workspace, the options and
 * the server on the same state, so a change made through the tool is visible through the other
 * two. A refused or failed call must leave root and origin alone, while a successful one moves
 * them together. Git has to be installed.
 */
#include "vireo/server/server/set_root_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <latch>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "cadentia/support/temp_dir.hpp"
#include "vireo/server/server/mcp_server.hpp"
#include "vireo/server/workspace/activation_hook.hpp"
#include "vireo/support/scripted_client.hpp"
#include "vireo/support/tool_call.hpp"

namespace vireo::server::server {
namespace {

namespace fs = std::filesystem;
using common::json::Value;
using test_support::json;
using test_support::text_of;
using test_support::ToolCaller;
using workspace::RootOrigin;
using workspace::Workspace;

// A local workspace at `root` served with its providers, recording the active repository that
// each decoration saw.
struct LocalServer {
  Workspace workspace;
  ServerOptions options;
  std::vector<std::optional<std::string>> seen;
  std::shared_ptr<McpServer> server;

  // The decorator captures `this`, so the object has to stay where it was built for as long as its
  // server answers calls.
  explicit LocalServer(const fs::path& root) : workspace(Workspace::local(root)) {
    ServerOptions built = ServerOptions::from_manifest(nullptr, "test").with_workspace(workspace);
    built.result_decorator = [this](std::string_view, const Value&, std::string_view,
                                    const ResultCtx& ctx) -> std::optional<std::string> {
      seen.push_back(ctx.active_repo);
      return std::nullopt;
    };
    // Copied before the move, so that tests can ask the same providers the server uses.
    options = built;
    server = *McpServer::create(std::move(built));
  }

  // Passing nullopt sends no arguments at all, which the table treats as a case of its own.
  CallToolResult call(const std::optional<Value>& arguments) {
    ToolCaller caller;
    return *caller.call(*server, "set_root_dir", arguments);
  }
};

// `dir`/name made a git repository whose origin is `remote`; its canonical path.
fs::path repository_with_origin(const fs::path& dir, const std::string& name, const std::string& remote) {
  // Only the parent is resolved, since canonical needs an existing path and git init has yet to
  // create this one.
  const fs::path repo = fs::canonical(dir) / name;
  // The values stand in single quotes for the shell, so they must not contain one.
  const std::string command =
      "git init -q '" + repo.string() + "' && git -C '" + repo.string() + "' remote add origin '" + remote + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return repo;
}

// Each case fails, at a different stage: a missing or unusable path, arguments that do not decode,
// or, for "revs":2, git finding no repository in `start`.
TEST(SetRootDir, Table) {
  cadentia::testing::TempDir dir;
  const fs::path start = fs::canonical(dir.path());
  const std::string missing = (start / "missing").string();
  const struct {
    std::optional<std::string> arguments;
    std::string text;
    bool is_error;
  } cases[] = {
      {std::nullopt, "Path does not exist or is not a directory: ", true},
      {R"({"path":5})", "invalid arguments: invalid type: integer `5`, expected a string", true},
      {R"({"revs":3})", "invalid arguments: missing field `path`", true},
      {R"({"path":")" + missing + R"(","x":1})", "Path does not exist or is not a directory: " + missing, true},
      {R"({"path":")" + start.string() + R"(","revs":2})",
       "set_root_dir failed: activation request 1 revision resolution failed: cannot resolve revs: `git tag` failed in " +
           start.string() + " (is it a git repo?): fatal: not a git repository (or any of the parent directories): .git",
       true},
      {R"({"path":")" + start.string() + R"(","revs":"v1"})",
       "invalid arguments: data did not match any variant of untagged enum RevsRequest", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.value_or("(none)"));
    LocalServer local(start);
    // A successful call would set the origin to kOperator, so starting from kClient reveals a
    // failed call that touched it.
    local.workspace.set_root_origin(RootOrigin::kClient);
    const auto result = local.call(c.arguments ? std::optional(json(*c.arguments)) : std::nullopt);
    EXPECT_EQ(text_of(result), c.text);
    EXPECT_EQ(result.is_error, c.is_error);
    EXPECT_EQ(local.workspace.root_origin(), RootOrigin::kClient);
    EXPECT_EQ(local.workspace.active_repo_path(), start);
  }
}

TEST(SetRootDir, SuccessMovesEveryReader) {
  cadentia::testing::TempDir dir;
  const fs::path repo = repository_with_origin(dir.path(), "a", "git@github.com:o/r.git");
  LocalServer local(fs::canonical(dir.path()));
  EXPECT_EQ(local.options.default_repo(), std::nullopt);
  // The trailing "/." has to vanish from the reported path, null revs count as none, and the
  // unknown member is ignored.
  const auto result = local.call(json(R"({"path":")" + repo.string() + R"(/.","revs":null,"other":[1]})"));
  EXPECT_EQ(text_of(result), "Cloned 'local/a' at " + repo.string() + ".");
  EXPECT_FALSE(result.is_error);
  EXPECT_EQ(local.workspace.root_origin(), RootOrigin::kOperator);
  EXPECT_EQ(local.options.source_roots(), std::vector<std::string>{repo.string()});
  // The repository name comes from the origin remote, while the active name seen by the decorator,
  // "local/a", comes from the directory.
  EXPECT_EQ(local.options.default_repo(), "o/r");
  // The decorator ran once and already saw the new repository, so decoration follows the switch.
  ASSERT_EQ(local.seen.size(), 1U);
  EXPECT_EQ(local.seen[0], "local/a");
}

TEST(SetRootDir, InsideAnActivationHookRefusesAtOnce) {
  cadentia::testing::TempDir dir;
  LocalServer local(fs::canonical(dir.path()));
  // `held` delays the call until the other thread owns the lock; `done` keeps it locked until the
  // call has returned. A tool that waited for the lock would hang here.
  std::latch held(1);
  std::latch done(1);
  std::thread holder([&] {
    std::unique_lock exclusive(local.workspace.root_swap_lock());
    held.count_down();
    done.wait();
  });
  held.wait();
  CallToolResult result;
  {
    const workspace::ActivationHookScope hook;
    // The root directory exists, so the refusal cannot be due to the path.
    result = local.call(json(R"({"path":"/"})"));
  }
  // Released and joined ahead of the checks, as destroying a joinable thread would end the
  // program.
  done.count_down();
  holder.join();
  EXPECT_EQ(text_of(result), workspace::reentrancy_refusal("set_root_dir"));
  EXPECT_TRUE(text_of(result).starts_with("set_root_dir was called from inside an activation hook. Root operations"));
  EXPECT_TRUE(result.is_error);
  EXPECT_EQ(local.workspace.root_origin(), RootOrigin::kNone);
  EXPECT_FALSE(workspace::in_activation_hook());
}

}  // namespace
}  // namespace vireo::server::server
