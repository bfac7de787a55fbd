/*
 * Checks how a local workspace orders, publishes and abandons activations, mostly with a fake
 * transaction in place of a real build. A request gets an id, its preparation runs and returns a
 * PreparedActivation, and the commit step inside that runs only if the request may still publish.
 * Tests steer this path by blocking a preparation, moving the active root during one, or failing
 * either step, then compare the answer text with the active root. The later tests use real folders
 * and git tags to cover skipped builds, revisions and the place of the inventory.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include "cadentia/support/temp_dir.hpp"
#include "vireo/log/testing/scoped_capture.hpp"
#include "vireo/server/workspace/activation_hook.hpp"
#include "vireo/server/workspace/workspace.hpp"

namespace vireo::server::workspace {
namespace {

namespace fs = std::filesystem;
using Prepared = std::expected<PreparedActivation, std::string>;

// Two local trees a and b, each with one file.
struct Trees {
  // dir is declared first because make reads it while a and b are initialised. The canonical path
  // keeps comparisons exact when the temporary folder is reached through a symbolic link.
  cadentia::testing::TempDir dir;
  fs::path a = make("a");
  fs::path b = make("b");
  fs::path make(const std::string& name) {
    const fs::path tree = fs::canonical(dir.path()) / name;
    fs::create_directories(tree);
    cadentia::testing::write_file(tree / "f.txt", name);
    return tree;
  }
};

// The name comes from the root's last folder, so tree a activates as 'local/a'.
std::expected<std::string, ActivationError> activate(const Workspace& workspace, const fs::path& root) {
  return workspace.activate(synthesize_local_name(root), false, std::nullopt, Activate{root});
}

// A transaction that holds request 1's preparation until `release`, failing it when asked, and
// notes which commit steps ran.
struct LatchedTransaction {
  // A promise can be set only once, so each scenario needs a new LatchedTransaction, and only
  // request 1 may touch these two.
  std::promise<void> entered;
  std::promise<void> release;
  bool fail_first = false;
  // Indexed by request id, so slots 1 and 2 are the ones used and a third request would run past
  // the end. Atomic because requests run on different threads.
  std::atomic<bool> committed[3] = {false, false, false};
  Prepared operator()(const ActivationRequest& request) {
    if (request.id == 1) {
      entered.set_value();
      release.get_future().wait();
      if (fail_first) return std::unexpected(std::string("boom"));
    }
    // The commit step keeps a pointer to this object, which therefore has to outlive the
    // activations.
    return PreparedActivation([this, id = request.id]() -> std::expected<std::optional<std::string>, std::string> {
      committed[id] = true;
      return std::nullopt;
    });
  }
};

TEST(Activate, Supersede) {
  for (const bool fail_first : {false, true}) {
    SCOPED_TRACE(fail_first ? "failing preparation" : "prepared build");
    Trees trees;
    LatchedTransaction latched;
    latched.fail_first = fail_first;
    // Wrapped in a lambda holding a reference, since promises and atomics make the transaction
    // itself impossible to copy.
    const Workspace workspace = Workspace::local("").with_activation_transaction(
        [&latched](const ActivationRequest& request) { return latched(request); });
    auto older = std::async(std::launch::async, [&] { return activate(workspace, trees.a); });
    // Waiting here makes sure request 1 has its id and is inside its preparation before tree b is
    // requested; otherwise the ids could be swapped.
    latched.entered.get_future().wait();
    // This runs to the end while request 1 is still held, so one preparation does not block
    // another request.
    const auto newer = activate(workspace, trees.b);
    ASSERT_TRUE(newer.has_value()) << newer.error().message();
    latched.release.set_value();
    const auto superseded = older.get();
    ASSERT_TRUE(superseded.has_value()) << superseded.error().message();
    // Being superseded is an ordinary answer, not an error, even when the older preparation
    // failed: its 'boom' no longer matters once request 2 has published.
    EXPECT_EQ(*superseded, fail_first ? "Activation request 1 for 'local/a' was superseded by request 2 before its "
                                        "failed build could publish."
                                      : "Activation request 1 for 'local/a' was superseded by request 2 before "
                                        "publication; its prepared build was discarded.");
    EXPECT_FALSE(latched.committed[1]);
    EXPECT_TRUE(latched.committed[2]);
    EXPECT_EQ(workspace.active_repo_path(), trees.b);
  }
}

TEST(Activate, RefreshOfAnotherRootIsAbandoned) {
  Trees trees;
  std::vector<ActivationId> ids;
  const Workspace workspace =
      Workspace::local("").with_activation_transaction([&ids](const ActivationRequest& request) -> Prepared {
        ids.push_back(request.id);
        return PreparedActivation::summary("built");
      });
  // The transaction's summary follows the answer after a blank line.
  ASSERT_EQ(activate(workspace, trees.a), "Cloned 'local/a' at " + trees.a.string() + ".\n\nbuilt");
  // A refresh of a root that is not active stops before the transaction and takes no id. That is
  // why the next activation is request 2 and ids ends as {1, 2}, not {1, 3}.
  EXPECT_EQ(workspace.activate("local/b", false, std::nullopt, Refresh{trees.b}),
            "Refresh of 'local/b' was abandoned before it started: the active root is now " + trees.a.string() +
                ". Nothing was rebuilt — a refresh never changes which root is active.");
  ASSERT_TRUE(activate(workspace, trees.b).has_value());
  EXPECT_EQ(ids, (std::vector<ActivationId>{1, 2}));
}

TEST(Activate, RefreshWhoseRootMovesWhileItRebuildsIsAbandoned) {
  Trees trees;
  bool committed = false;
  // The transaction needs the workspace it is being attached to, which does not exist yet, so it
  // goes through a pointer that is filled in before the first activation.
  Workspace* moved = nullptr;
  const Workspace workspace =
      Workspace::local("").with_activation_transaction([&](const ActivationRequest& request) -> Prepared {
        // The refresh's preparation runs without the state lock, so another publication can land.
        if (request.id == 2) moved->publish_active("local/b", request.root.parent_path() / "b");
        return PreparedActivation([&committed]() -> std::expected<std::optional<std::string>, std::string> {
          committed = true;
          return std::nullopt;
        });
      });
  // A copy shares its state with the workspace, so publishing through the handle moves the active
  // root that the refresh compares against.
  Workspace handle = workspace;
  moved = &handle;
  ASSERT_TRUE(activate(workspace, trees.a).has_value());
  // Request 1's commit has set the flag; clearing it leaves only the refresh to be observed.
  committed = false;
  EXPECT_EQ(workspace.activate("local/a", false, std::nullopt, Refresh{trees.a}),
            "Refresh request 2 for 'local/a' was abandoned: the active root moved to " + trees.b.string() +
                " while it rebuilt, and a refresh never changes which root is active. Its prepared build was "
                "discarded.");
  EXPECT_FALSE(committed);
}

TEST(Activate, HookDepthAndHostFailures) {
  const struct {
    const char* name;
    bool prepare_fails;
    bool commit_fails;
    std::string error;
  } cases[] = {
      {"publishes", false, false, ""},
      {"preparation fails", true, false, "activation request 1 for 'local/a' failed during preparation: no"},
      {"commit fails", false, true, "activation request 1 for 'local/a' failed during commit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Trees trees;
    std::vector<bool> inside;
    const Workspace workspace =
        Workspace::local("").with_activation_transaction([&](const ActivationRequest&) -> Prepared {
          // One entry is added during preparation and another during commit, so the length of
          // inside also tells how far the request got.
          inside.push_back(in_activation_hook());
          if (c.prepare_fails) return std::unexpected(std::string("no"));
          return PreparedActivation([&]() -> std::expected<std::optional<std::string>, std::string> {
            inside.push_back(in_activation_hook());
            if (c.commit_fails) return std::unexpected(std::string("late"));
            return std::nullopt;
          });
        });
    const auto result = activate(workspace, trees.a);
    EXPECT_FALSE(in_activation_hook());
    // A failed preparation leaves one entry because no commit follows; the other two cases leave
    // two. The flag has to be true in each and false again once activate returns.
    EXPECT_EQ(inside, std::vector<bool>(c.prepare_fails ? 1 : 2, true));
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value());
      EXPECT_EQ(workspace.active_repo_path(), trees.a);
    } else {
      ASSERT_FALSE(result.has_value());
      // A preparation's cause is part of the message itself, while the commit's 'late' is not.
      // Either failure leaves no active root.
      EXPECT_EQ(result.error().message(), c.error);
      EXPECT_EQ(workspace.active_repo_path(), std::nullopt);
    }
  }
}

TEST(Activate, Local) {
  Trees trees;
  const Workspace workspace = Workspace::local("");
  const std::string a = trees.a.string();
  EXPECT_EQ(workspace.swap_root("set_root_dir", a, std::nullopt), "Cloned 'local/a' at " + a + ".");
  EXPECT_TRUE(fs::exists(trees.a / ".mcp-workspace" / "inventory.json"));
  EXPECT_EQ(workspace.effective_root(), trees.a);
  // The first activation wrote .mcp-workspace into the tree, and the build is still skipped, so
  // the workspace's own files do not count as a change.
  EXPECT_EQ(workspace.swap_root("set_root_dir", a, std::nullopt),
            "Activated (already up to date) 'local/a' at " + a + ". [build skipped: HEAD matches last-built SHA]");

  // A later modification time alone is enough to make the tree count as updated.
  fs::last_write_time(trees.a / "f.txt", fs::last_write_time(trees.a / "f.txt") + std::chrono::hours(1));
  EXPECT_EQ(workspace.swap_root("set_root_dir", a, std::nullopt), "Updated 'local/a' at " + a + ".");

  EXPECT_EQ(workspace.swap_root("set_root_dir", trees.b.string(), std::nullopt),
            "Cloned 'local/b' at " + trees.b.string() + ".");
  // The first root keeps its role: with b active, the effective root is still a, b gets no
  // .mcp-workspace folder, and 'local/b' is listed in the inventory kept under a.
  EXPECT_EQ(workspace.effective_root(), trees.a);
  EXPECT_FALSE(fs::exists(trees.b / ".mcp-workspace"));
  EXPECT_TRUE(workspace.load_inventory().contains("local/b"));
}

TEST(Activate, LocalRevisions) {
  Trees trees;
  const std::string git = "git -C '" + trees.a.string() + "' ";
  // The identity is passed on the command line so that the commit works on a machine without git
  // settings.
  for (const std::string& command : {"git init -q '" + trees.a.string() + "'",
                                    git + "-c user.name=t -c user.email=t@t commit -q --allow-empty -m c",
                                    git + "tag v1"}) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  std::vector<std::vector<std::string>> built;
  const Workspace workspace = Workspace::local("").with_activation_hooks(
      {{}, [&built](const fs::path&, const std::string&, const std::vector<std::string>& revisions) {
         built.push_back(revisions);
         return std::expected<void, std::string>();
       }, {}});
  // A request with revisions goes to the second hook, which gets them resolved as a list; the
  // first hook can stay empty here.
  EXPECT_EQ(workspace.swap_root("set_root_dir", trees.a.string(), RevsList{{"v1"}}),
            "Cloned 'local/a' at " + trees.a.string() + ".\nrevs: v1");
  EXPECT_EQ(built, (std::vector<std::vector<std::string>>{{"v1"}}));

  // The answer keeps the cause after the step that failed.
  const auto unknown = workspace.swap_root("set_root_dir", trees.a.string(), RevsList{{"-x"}});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(unknown.error().starts_with("set_root_dir failed: activation request 2 revision resolution failed: "))
      << unknown.error();
  EXPECT_NE(unknown.error().find("does not exist"), std::string::npos) << unknown.error();
  // swap_root joins the causes into one string behind the tool's name, whereas activate keeps them
  // apart, with the root cause last in the chain.
  const auto refused = workspace.activate("local/a", false, RevsList{{"-x"}}, Activate{trees.a});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().chain().back().find("does not exist") != std::string::npos)
      << refused.error().chain().back();
}

TEST(Transaction, Attach) {
  Trees trees;
  log::testing::ScopedCapture capture;
  bool called = false;
  Workspace shared = Workspace::local("");
  // This copy is what matters: once the state is shared, a transaction can no longer be attached.
  // The workspace is still usable, but it activates without calling the lambda.
  const Workspace copy = shared;
  const Workspace refused = std::move(shared).with_activation_transaction([&called](const ActivationRequest&) {
    called = true;
    return Prepared(PreparedActivation::summary(std::nullopt));
  });
  EXPECT_EQ(capture.count(log::Level::kWarn,
                          "with_activation_transaction called after the workspace was cloned; transaction not attached"),
            1U);
  ASSERT_TRUE(activate(refused, trees.a).has_value());
  EXPECT_FALSE(called);
}

TEST(BindingDescription, RootThenNameThenNothing) {
  WorkspaceState state;
  EXPECT_EQ(state.binding_description(), "nothing");
  // Each step adds a stronger source: the name replaces 'nothing', and the root then wins over the
  // name.
  state.active_name = "o/r";
  EXPECT_EQ(state.binding_description(), "o/r");
  state.active_root = "/ws/repos/o/r";
  EXPECT_EQ(state.binding_description(), "/ws/repos/o/r");
}

}  // namespace
}  // namespace vireo::server::workspace
