#include "ombrel_mcp/watch/mode_watcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cadentia/support/temp_dir.hpp"
#include "ombrel_mcp/support/scripted_hooks.hpp"
#include "ombrel_mcp/tools/freshness.hpp"
#include "ombrel_mcp/tools/rebuild.hpp"
#include "ombrel_mcp/tools/state.hpp"
#include "vireo/server/watch/watcher.hpp"

namespace ombrel_mcp::watch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cadentia::testing::write_file;
using tools::GraphState;
using tools::PendingWorkspaceRebuild;
using tools::WorkspaceGraphTarget;
using tools::WorkspaceKind;
using tools::testing::ScriptedHooks;
using vireo::server::watch::WatchConfig;

constexpr auto kPatience = 20s;  // the bound on every wait for a batch that should come

// A watched tree: a temporary root holding a.txt and b.txt, served as a watch-mode workspace
// graph built through scripted hooks whose relevance callback refuses "*.log".
struct WatchedTree {
  cadentia::testing::TempDir dir;
  fs::path root = fs::canonical(dir.path());
  ScriptedHooks script;
  GraphState state = GraphState::create(WorkspaceKind::kWatch).with_workspace_graph(script.hooks());

  WatchedTree() {
    write_file(root / "a.txt", "a");
    write_file(root / "b.txt", "b");
    script.refuse_extension(".log");
  }
  // Builds and serves the graph of `at`.
  void install(const fs::path& at) const {
    auto prepared = tools::prepare_workspace_graph(state, at, std::nullopt, std::nullopt);
    ASSERT_TRUE(prepared.has_value()) << prepared.error();
    (void)tools::commit_workspace_graph(state, std::move(*prepared));
  }
  std::optional<PendingWorkspaceRebuild> pending() const { return state.pending_rebuild().get(); }
  std::set<fs::path> pending_paths() const {
    const auto queued = pending();
    return queued ? queued->changed_paths : std::set<fs::path>{};
  }
};

// The batches a watcher handed to mode_change_handler, for the test thread to wait on.
class Batches {
 public:
  explicit Batches(GraphState state) : state_(std::move(state)) {}
  vireo::server::watch::ChangeHandler handler() {
    return [this](std::span<const fs::path> paths) {
      mode_change_handler(state_, paths);
      const std::lock_guard lock(mutex_);
      seen_.insert(paths.begin(), paths.end());
      arrived_.notify_all();
    };
  }
  // Waits, at most the patience, until a handled batch held `path`; whether one did.
  bool wait_for(const fs::path& path) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, kPatience, [&] { return seen_.contains(path); });
  }

 private:
  GraphState state_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::set<fs::path> seen_;  // guarded by mutex_
};

WatchConfig short_debounce() {
  WatchConfig config;
  config.debounce_ms = 100;
  return config;
}

// A watcher of `root` whose batches go to `batches` with a 100 ms debounce.
vireo::server::watch::WatchHandle watch_into(const fs::path& root, Batches& batches) {
  auto handle = vireo::server::watch::watch_with_config(root, short_debounce(), batches.handler());
  EXPECT_TRUE(handle.has_value()) << handle.error().display();
  return std::move(*handle);
}

TEST(Watcher, Start) {
  WatchedTree tree;
  write_file(tree.root / "file", "x");
  const fs::path missing = tree.root / "missing";
  struct Case {
    const char* name;
    boot::Mode mode;
    bool handle;
    std::string error;  // empty when it starts
  };
  const Case cases[] = {
      {"graph mode", boot::GraphMode{tree.root / "g.omb"}, false, ""},
      {"workspace mode", boot::WorkspaceMode{tree.root}, false, ""},
      {"local workspace, unwatched", boot::LocalWorkspaceMode{tree.root, false}, false, ""},
      {"bare", boot::BareMode{}, false, ""},
      {"local workspace, watched", boot::LocalWorkspaceMode{tree.root, true}, true, ""},
      {"watch mode", boot::WatchMode{tree.root}, true, ""},
      {"a file to watch", boot::WatchMode{tree.root / "file"}, false,
       "failed to start file watcher: --watch path is not a directory: " + (tree.root / "file").string()},
      {"a missing root", boot::WatchMode{missing}, false,
       "failed to canonicalize watch root " + missing.string() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = spawn_mode_watcher(c.mode, tree.state);
    if (!c.error.empty()) {
      ASSERT_FALSE(started.has_value());
      EXPECT_EQ(started.error(), c.error);
      continue;
    }
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_EQ(started->has_value(), c.handle);
  }
}

// Two bursts before any tool call make one queued rebuild of both files, built once by the next
// graph tool call.
TEST(Watcher, BurstsAccumulateUntilTheNextToolCall) {
  WatchedTree tree;
  tree.install(tree.root);
  Batches batches(tree.state);
  const auto watcher = watch_into(tree.root, batches);
  write_file(tree.root / "b.txt", "b2");
  ASSERT_TRUE(batches.wait_for(tree.root / "b.txt"));
  write_file(tree.root / "a.txt", "a2");
  ASSERT_TRUE(batches.wait_for(tree.root / "a.txt"));

  const auto queued = tree.pending();
  ASSERT_TRUE(queued.has_value());
  EXPECT_EQ(queued->changed_paths, (std::set<fs::path>{tree.root / "a.txt", tree.root / "b.txt"}));
  EXPECT_EQ(queued->target, (WorkspaceGraphTarget{tree.root, std::nullopt, 1}));
  EXPECT_TRUE(queued->ready);
  EXPECT_EQ(tree.script.calls(), 1);  // the watcher itself never builds

  tools::ensure_graph_fresh(tree.state);
  ASSERT_EQ(tree.script.calls(), 2);
  EXPECT_EQ(tree.script.requests()[1].changes, (std::vector<fs::path>{tree.root / "a.txt", tree.root / "b.txt"}));
  EXPECT_EQ(tree.pending(), std::nullopt);
}

// Version-control files, editor swap files and what the hooks call irrelevant tag nothing.
TEST(Watcher, IgnoredChangesTagNothing) {
  WatchedTree tree;
  write_file(tree.root / ".git/HEAD", "ref");
  tree.install(tree.root);
  Batches batches(tree.state);
  const auto watcher = watch_into(tree.root, batches);
  write_file(tree.root / ".git/HEAD", "ref2");
  write_file(tree.root / "x.swp", "swap");
  write_file(tree.root / "y.log", "log");
  ASSERT_TRUE(batches.wait_for(tree.root / "y.log"));  // the last one written reaches the handler
  EXPECT_EQ(tree.pending(), std::nullopt);
  EXPECT_EQ(tree.script.calls(), 1);
}

// A root reached through a symbolic link: the watcher reports paths below the resolved root,
// which are queued in the form of the served graph's root.
TEST(Watcher, RootThroughASymbolicLinkStillTags) {
  WatchedTree tree;
  cadentia::testing::TempDir links;
  const fs::path link = links.path() / "linked";
  fs::create_directory_symlink(tree.root, link);
  tree.install(link);
  Batches batches(tree.state);
  const auto watcher = watch_into(fs::canonical(link), batches);
  write_file(tree.root / "a.txt", "a2");
  ASSERT_TRUE(batches.wait_for(tree.root / "a.txt"));
  EXPECT_EQ(tree.pending_paths(), std::set<fs::path>{link / "a.txt"});
}

// Batches that cannot belong to the graph in service: outside its root, after an activation
// moved to another root, or with a receipt taken before that move.
TEST(Watcher, BatchesForAnotherRootTagNothing) {
  WatchedTree tree;
  const fs::path other = tree.root / "other";
  fs::create_directory(other);
  const std::vector<fs::path> outside{tree.dir.path().parent_path() / "elsewhere.txt", "/a.txt"};
  const std::vector<fs::path> in_root{tree.root / "a.txt"};

  mode_change_handler(tree.state, in_root);  // nothing served yet
  EXPECT_EQ(tree.pending(), std::nullopt);
  tree.install(tree.root);
  mode_change_handler(tree.state, outside);
  EXPECT_EQ(tree.pending(), std::nullopt);

  const auto receipt = tools::workspace_target_receipt(tree.state);
  tree.install(other);
  mode_change_handler(tree.state, in_root);  // the new receipt's root does not hold it
  enqueue_watch_paths(tree.state, *receipt, in_root);  // the old receipt no longer matches
  EXPECT_EQ(tree.pending(), std::nullopt);

  mode_change_handler(tree.state, std::vector<fs::path>{other / "c.txt", other / "./sub/../c.txt", other / "d.log"});
  EXPECT_EQ(tree.pending_paths(), std::set<fs::path>{other / "c.txt"});
  EXPECT_EQ(tree.script.calls(), 2);
}

// Batches racing commits of the same root never deadlock, and the queue ends naming the graph
// in service. A deadlock shows as the test's own timeout.
TEST(Watcher, LockOrder) {
  WatchedTree tree;
  tree.install(tree.root);
  std::thread watcher([&] {
    for (int i = 0; i < 1000; ++i) {
      const std::vector<fs::path> batch{tree.root / fmt::format("f{}.txt", i % 7)};
      mode_change_handler(tree.state, batch);
    }
  });
  std::thread activations([&] {
    for (int i = 0; i < 100; ++i) tree.install(tree.root);
  });
  watcher.join();
  activations.join();
  const auto queued = tree.pending();
  ASSERT_TRUE(queued.has_value());
  EXPECT_EQ(queued->target, tools::workspace_target_receipt(tree.state));
  EXPECT_EQ(queued->target.load_generation, 101u);
  EXPECT_EQ(queued->changed_paths.size(), 7u);
}

}  // namespace
}  // namespace ombrel_mcp::watch
