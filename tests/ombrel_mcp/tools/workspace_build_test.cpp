/*
 * Follows a workspace graph in watch mode from preparation through commit to rebuilds caused by
 * file changes. WatchedRoot::install prepares a graph through scripted hooks and commits it, which
 * raises the load number by one. WatchedRoot::touch queues changed paths for the graph in service,
 * and ensure_graph_fresh later takes that queue and runs the hook again. The queue's ready flag
 * decides whether a rebuild is tried, and a failure record counts the attempts that went wrong.
 * Several tests hold the hook at a gate on a second thread so that paths or commits arrive in the
 * middle of a rebuild.
 */
#include "ombrel_mcp/tools/rebuild.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel_mcp/support/scripted_hooks.hpp"
#include "ombrel_mcp/tools/freshness.hpp"
#include "ombrel_mcp/tools/state.hpp"
#include "ombrel_mcp/tools/tool_fixture.hpp"
#include "vireo/log/testing/scoped_capture.hpp"
#include "vireo/support/tool_call.hpp"

namespace ombrel_mcp::tools {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using testing::ScriptedHooks;
using vireo::log::Level;

constexpr std::string_view kHooksMissingText =
    "workspace-graph building is not configured in this binary. Embed ombrel-mcp-server and inject "
    "WorkspaceGraphHooks through ServerExtensions::with_workspace_graph. For source-code graphs, use repomill-mcp. "
    "Reading existing .omb graphs with --graph remains available.";
// Expected once, on the third failure in a row, when retries stop until new changes arrive.
constexpr std::string_view kKeepsFailing =
    "workspace graph rebuild keeps failing — serving the stale graph; retrying only on the next FS event";
const TimePoint kBuildNow{seconds(1714555800)};  // 2024-05-01T09:30:00Z

// A watch-mode state over scripted hooks, serving nothing yet, whose root need not exist: the
// hooks never read it.
struct WatchedRoot {
  // Members are built in this order and destroyed in reverse, so the capture is in place before
  // the state exists and is removed after it.
  vireo::log::testing::ScopedCapture log;
  // Must stay above state, whose initializer calls script.hooks().
  ScriptedHooks script;
  fs::path root = "/work/repo";
  GraphState state = GraphState::create(WorkspaceKind::kWatch).with_workspace_graph(script.hooks()).with_clock([] {
    return kBuildNow;
  });

  // Prepares and commits the graph of `at`; gives the installed graph.
  std::shared_ptr<ombrel::graph::dir_graph::DirGraph> install(const fs::path& at) {
    // Preparing leaves the served graph alone; the commit below puts the new graph in service. A
    // failed preparation marks the test as failed and gives a null pointer.
    auto prepared = prepare_workspace_graph(state, at, std::nullopt, std::nullopt);
    // The condition in the message matters: error() may be called only when the result holds no
    // value.
    EXPECT_TRUE(prepared.has_value()) << (prepared ? "" : prepared.error());
    if (!prepared) return nullptr;
    // The pointer is copied before prepared is moved into the commit, so that callers can later
    // compare it with served().
    auto graph = prepared->active.graph.graph;
    (void)commit_workspace_graph(state, std::move(*prepared));
    return graph;
  }
  // The watcher reporting `paths` for the graph in service.
  void touch(const std::vector<fs::path>& paths) const {
    // Takes the target from the graph in service at this moment, so a graph has to be installed
    // first. The same holds for load() and served().
    bind_workspace_graph_changes(state, *workspace_target_receipt(state), paths);
  }
  std::uint64_t load() const { return workspace_target_receipt(state)->load_generation; }
  std::optional<PendingWorkspaceRebuild> pending() const { return state.pending_rebuild().get(); }
  RebuildStatus status() const { return state.rebuild_status().get(); }
  std::shared_ptr<ombrel::graph::dir_graph::DirGraph> served() const {
    return state.active().read([](const std::optional<ActiveGraph>& active) { return active->graph.graph; });
  }
};

std::vector<fs::path> changes_of(const WorkspaceBuildRequest& request) {
  // An absent list and an empty one look the same to the caller, so this suits only checks that
  // expect particular paths.
  return request.changes.value_or(std::vector<fs::path>{});
}

bool is_empty_status(const RebuildStatus& status) {
  // Looks at the message, target and time as well as the count, so a record that was only partly
  // cleared does not pass.
  return !status.message && !status.target && !status.failed_at && status.consecutive_failures == 0;
}

TEST(WorkspaceBuild, PrepareCommit) {
  WatchedRoot watched;
  ScriptedHooks script;
  // Two states that cannot build: one lacks the hooks, the other the workspace kind. Each is
  // refused with its own text.
  const GraphState no_hooks = GraphState::create(WorkspaceKind::kWatch);
  const GraphState no_kind = GraphState::create(std::nullopt).with_workspace_graph(script.hooks());
  EXPECT_EQ(prepare_workspace_graph(no_hooks, "/r", std::nullopt, std::nullopt).error(), kHooksMissingText);
  EXPECT_EQ(prepare_workspace_graph(no_kind, "/r", std::nullopt, std::nullopt).error(),
            "workspace-graph build requested outside a workspace/watch mode");
  // The state without a kind does have these hooks, so zero calls shows that the refusal comes
  // before the hook is run.
  EXPECT_EQ(script.calls(), 0);
  watched.script.fail_next(1, "boom");
  EXPECT_EQ(prepare_workspace_graph(watched.state, "/r", std::nullopt, std::nullopt).error(),
            "workspace-graph build hook failed: boom");

  const std::vector<std::string> revisions{"v1", "v2"};
  // The hook reports v1 and v2 while the request names v2 alone, so the two lists can be told
  // apart in the checks below.
  watched.script.report_revisions(revisions);
  auto prepared = prepare_workspace_graph(watched.state, watched.root, std::vector<std::string>{"v2"}, std::nullopt);
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  // Refers into prepared, so the checks on it have to come before prepared is moved into the
  // commit.
  const ActiveGraph& active = prepared->active;
  EXPECT_EQ(active.display_path, watched.root);
  // A workspace graph is built in memory with no file behind it, so none of the fields that tie a
  // graph to a file are set.
  EXPECT_FALSE(active.bound_path || active.write_ownership || active.freshness_path || active.identity);
  EXPECT_EQ(active.revisions, revisions);  // what the hook says it covers, not what was asked
  EXPECT_EQ(active.built_at, kBuildNow);
  // The number stays 0 until a commit assigns one: the first commit gives 1 and the second gives
  // 2.
  EXPECT_EQ(active.load_generation, 0u);
  const auto request = watched.script.requests().back();
  EXPECT_EQ(request.revisions, std::vector<std::string>{"v2"});
  EXPECT_EQ(request.kind, WorkspaceKind::kWatch);

  EXPECT_TRUE(commit_workspace_graph(watched.state, std::move(*prepared)).has_value());
  EXPECT_EQ(watched.load(), 1u);
  // The clock is fixed, so the summary reads "built 0s ago" for a graph prepared just now.
  const auto summary = commit_workspace_graph(
      watched.state, *prepare_workspace_graph(watched.state, watched.root, std::nullopt, std::nullopt));
  ASSERT_TRUE(summary.has_value());
  EXPECT_TRUE(summary->starts_with("Graph ready: 1 nodes (1 File) · 0 edges. · root /work/repo · built 0s ago · "
                                   "load 2 · clean. Start with graph_overview()"))
      << *summary;
  EXPECT_EQ(watched.load(), 2u);
}

// A commit retargets a queued rebuild of its source, ready, drops one of another source, and
// leaves the failure record alone.
TEST(WorkspaceBuild, CommitRetargetsTheQueue) {
  WatchedRoot watched;
  watched.install(watched.root);
  watched.touch({watched.root / "a.txt"});
  // Cleared by hand to get the state that repeated failures leave behind, so the later check on
  // ready shows that the commit set it again.
  watched.state.pending_rebuild().update([](std::optional<PendingWorkspaceRebuild>& p) { p->ready = false; });
  // Filed against load 1. Once load 2 is in service, the record still exists but no longer
  // describes the served graph.
  const RebuildStatus failed{"boom", WorkspaceGraphTarget{watched.root, std::nullopt, 1}, kBuildNow, 2};
  watched.state.rebuild_status().update([&](RebuildStatus& status) { status = failed; });

  // The extra "./" and the trailing slash still name the same source, so the queued path is kept
  // and its target moves from load 1 to load 2.
  watched.install("/work/./repo/");
  const auto retargeted = watched.pending();
  ASSERT_TRUE(retargeted.has_value());
  EXPECT_EQ(retargeted->target, (WorkspaceGraphTarget{watched.root, std::nullopt, 2}));
  EXPECT_EQ(retargeted->changed_paths, std::set<fs::path>{watched.root / "a.txt"});
  EXPECT_TRUE(retargeted->ready);
  // The count survives the commit, yet workspace_rebuild_failure reports nothing, because it
  // compares the record's target with the graph in service.
  EXPECT_EQ(watched.status().consecutive_failures, 2u);
  EXPECT_EQ(workspace_rebuild_failure(watched.state), std::nullopt);  // it names the earlier load

  // A different root is a different source: the queued path means nothing to it and is dropped.
  watched.install("/work/other");
  EXPECT_EQ(watched.pending(), std::nullopt);
  EXPECT_EQ(watched.load(), 3u);
}

TEST(WorkspaceBuild, Lazy) {
  WatchedRoot watched;
  watched.install(watched.root);
  const fs::path a = watched.root / "a.txt";
  const fs::path b = watched.root / "sub/b.txt";
  // Three paths in no particular order, two of them spellings of a.txt. They are normalised and
  // merged, so the hook later receives just a.txt and sub/b.txt, in that order.
  watched.touch({b, watched.root / "./sub/../a.txt", a});

  // Two calls together: the first builds while the second waits at the gate, then finds
  // nothing ready.
  watched.script.block_next();
  std::thread first([&] { ensure_graph_fresh(watched.state); });
  // Waits until the first thread is inside the hook, so that the second call is made while a
  // rebuild is under way.
  watched.script.wait_until_blocked();
  std::thread second([&] { ensure_graph_fresh(watched.state); });
  watched.script.release();
  first.join();
  second.join();
  // One call for the installed graph and one for the rebuild. A third would mean that the second
  // thread built again.
  ASSERT_EQ(watched.script.calls(), 2);
  EXPECT_EQ(changes_of(watched.script.requests()[1]), (std::vector<fs::path>{a, b}));
  EXPECT_EQ(watched.load(), 2u);
  EXPECT_EQ(watched.pending(), std::nullopt);
  EXPECT_EQ(watched.log.count(Level::kInfo, "rebuilding workspace graph (lazy, FS changed)"), 1u);
  EXPECT_EQ(watched.log.count(Level::kDebug, "workspace graph tagged for rebuild"), 1u);
  // The queue is empty by now, so this call must return without reaching the hook.
  ensure_graph_fresh(watched.state);
  EXPECT_EQ(watched.script.calls(), 2);

  // Batches that tag nothing.
  watched.script.refuse(watched.root / "skip.txt");
  watched.touch({watched.root / "skip.txt"});
  // /work/repository begins with the same letters as /work/repo but is not inside it, so
  // membership has to go by whole path components.
  watched.touch({"/work/repository/x.txt", "/elsewhere/y.txt"});
  bind_workspace_graph_changes(watched.state, WorkspaceGraphTarget{"/work/other", std::nullopt, 2}, {"/work/other/z"});
  // Root and load match the graph in service but the revisions do not, and that alone makes it
  // another target.
  const WorkspaceGraphTarget at_a_revision{watched.root, std::vector<std::string>{"v1"}, 2};
  bind_workspace_graph_changes(watched.state, at_a_revision, {a});
  EXPECT_EQ(watched.pending(), std::nullopt);
  const GraphState no_hooks = GraphState::create(WorkspaceKind::kWatch);
  bind_workspace_graph_changes(no_hooks, WorkspaceGraphTarget{watched.root, std::nullopt, 0}, {a});
  EXPECT_EQ(no_hooks.pending_rebuild().get(), std::nullopt);
}

// Paths reported while a rebuild runs stay queued and move to the graph it installs.
TEST(WorkspaceBuild, PathsDuringARebuildFollowTheNewGraph) {
  WatchedRoot watched;
  watched.install(watched.root);
  watched.touch({watched.root / "a.txt"});
  watched.script.block_next();
  std::thread rebuild([&] { ensure_graph_fresh(watched.state); });
  watched.script.wait_until_blocked();
  // Load 1 is still in service here, so c.txt is queued against it although its replacement is
  // already being built.
  watched.touch({watched.root / "c.txt"});
  watched.script.release();
  rebuild.join();
  EXPECT_EQ(watched.load(), 2u);
  const auto queued = watched.pending();
  ASSERT_TRUE(queued.has_value());
  EXPECT_EQ(queued->target, (WorkspaceGraphTarget{watched.root, std::nullopt, 2}));
  // a.txt was taken by the running rebuild and is gone from the queue. Only c.txt is left, now
  // aimed at load 2, so the next call builds load 3.
  EXPECT_EQ(queued->changed_paths, std::set<fs::path>{watched.root / "c.txt"});
  EXPECT_TRUE(queued->ready);
  ensure_graph_fresh(watched.state);
  EXPECT_EQ(changes_of(watched.script.requests().back()), std::vector<fs::path>{watched.root / "c.txt"});
  EXPECT_EQ(watched.load(), 3u);
}

// The text of a read-only cypher_query answer over `state`.
std::string query_answer(const GraphState& state) {
  // A new server is made for every answer, but it works on the same state, so the text reflects
  // the failure record at the time of the call.
  auto server = testing::graph_server(state);
  const auto result =
      testing::call_tool(*server, "cypher_query", testing::json(R"({"query":"MATCH (n) RETURN count(n) AS n"})"));
  return vireo::test_support::text_of(result);
}

TEST(WorkspaceBuild, HotFail) {
  WatchedRoot watched;
  watched.install(watched.root);
  const fs::path a = watched.root / "a.txt";
  watched.touch({a});
  watched.script.fail_next(3, "boom");
  for (std::uint32_t round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    ensure_graph_fresh(watched.state);
    EXPECT_EQ(watched.status().consecutive_failures, round);
    EXPECT_EQ(watched.status().message, "workspace-graph build hook failed: boom");
    // A failed attempt puts its paths back. They stay ready after rounds 1 and 2, and round 3
    // clears the flag while keeping the paths.
    EXPECT_EQ(watched.pending()->ready, round < 3);
    EXPECT_EQ(watched.log.count(Level::kWarn, "lazy workspace graph rebuild failed"), round);
    EXPECT_EQ(watched.log.count(Level::kWarn, kKeepsFailing), round < 3 ? 0u : 1u);
  }
  ensure_graph_fresh(watched.state);
  EXPECT_EQ(watched.script.calls(), 4);  // the first graph and three failures: no fourth try
  EXPECT_EQ(watched.load(), 1u);
  EXPECT_NE(query_answer(watched.state)
                .find("WARNING: workspace graph rebuild failed 0s ago (3 consecutive failure(s)) — the active graph "
                      "is STALE relative to the filesystem. Error: workspace-graph build hook failed: boom"),
            std::string::npos);

  const fs::path b = watched.root / "b.txt";
  // A new change makes the queue ready again and joins the path kept from the failures, so the
  // next build is told about both a.txt and b.txt.
  watched.touch({b});
  ensure_graph_fresh(watched.state);
  EXPECT_EQ(watched.script.calls(), 5);
  EXPECT_EQ(changes_of(watched.script.requests().back()), (std::vector<fs::path>{a, b}));
  EXPECT_EQ(watched.load(), 2u);
  // One success wipes the whole record, and with it the warning in later answers.
  EXPECT_TRUE(is_empty_status(watched.status()));
  EXPECT_EQ(query_answer(watched.state).find("WARNING"), std::string::npos);
}

// A rebuild that finishes after another graph was committed never replaces it.
TEST(WorkspaceBuild, Supersede) {
  struct Case {
    const char* name;
    fs::path committed;  // the root committed while the rebuild runs
    bool fails;
    bool requeued;      // the consumed paths wait for the committed graph
    std::string_view logged;
  };
  // The rows cross two questions: whether the committed graph has the same source as the running
  // rebuild, and whether that rebuild succeeds. The source alone decides if the paths are queued
  // again; the outcome changes just the log text.
  const Case cases[] = {
      {"same source, built", "/work/repo", false, true,
       "requeued consumed paths after compatible activation superseded rebuild"},
      {"same source, failed", "/work/repo/", true, true,
       "requeued consumed paths after compatible activation superseded failed rebuild"},
      {"another root, built", "/work/other", false, false,
       "discarding workspace rebuild prepared for an incompatible graph"},
      {"another root, failed", "/work/other", true, false,
       "discarding workspace rebuild failure for an incompatible graph"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WatchedRoot watched;
    watched.install(watched.root);
    watched.touch({watched.root / "a.txt"});
    // Only one failure is scripted and only one call is gated. Both must fall on the rebuild,
    // because the install below runs the same hook and has to succeed without waiting.
    if (c.fails) watched.script.fail_next(1);
    watched.script.block_next();
    std::thread rebuild([&] { ensure_graph_fresh(watched.state); });
    watched.script.wait_until_blocked();
    // Commits from this thread while the other is still inside the hook, so a commit must not
    // depend on a running rebuild having finished.
    const auto committed = watched.install(c.committed);
    watched.script.release();
    rebuild.join();
    // Compares pointers: the committed graph itself must still be in service, not an equal one.
    // The load number also stays at 2, so the late result was not counted as a load.
    EXPECT_EQ(watched.served(), committed);
    EXPECT_EQ(watched.load(), 2u);
    // Holds for the failing rows too, since a failure for a graph that has been replaced is logged
    // but not recorded.
    EXPECT_TRUE(is_empty_status(watched.status()));
    EXPECT_EQ(watched.log.count(Level::kDebug, c.logged), 1u);
    const auto queued = watched.pending();
    ASSERT_EQ(queued.has_value(), c.requeued);
    if (!queued) continue;
    EXPECT_EQ(queued->target, (WorkspaceGraphTarget{watched.root, std::nullopt, 2}));
    EXPECT_EQ(queued->changed_paths, std::set<fs::path>{watched.root / "a.txt"});
    EXPECT_TRUE(queued->ready);
  }
}

}  // namespace
}  // namespace ombrel_mcp::tools
