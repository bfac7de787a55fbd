/*
 * Exercises the activation of a workspace graph in its two steps: preparing, which builds through
 * a hook and publishes nothing, and running the prepared step, which puts the new graph in
 * service. ActivatedTree holds what the tests share: a scripted hook that can block or fail, the
 * graph state over it, a log capture, and helpers that read the served graph, its load generation
 * and the queued rebuild. The tests follow that state through reuse, success, failure and a
 * dropped step, checking what changes and what must stay.
 */
#include "ombrel_mcp/activation/workspace_activation_transaction.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cadentia/support/temp_dir.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel_mcp/support/scripted_hooks.hpp"
#include "ombrel_mcp/tools/rebuild.hpp"
#include "ombrel_mcp/tools/state.hpp"
#include "vireo/log/testing/scoped_capture.hpp"

namespace ombrel_mcp::activation {
namespace {

namespace fs = std::filesystem;
namespace workspace = vireo::server::workspace;
using tools::GraphState;
using tools::PendingWorkspaceRebuild;
using tools::WorkspaceGraphTarget;
using tools::WorkspaceKind;
using tools::testing::ScriptedHooks;
using vireo::log::Level;
using Summary = std::expected<std::optional<std::string>, std::string>;

constexpr std::string_view kNoProducer = "no workspace-graph producer injected; source tools only";
// The clock is fixed so that two summaries of one graph can be compared as whole text.
const tools::TimePoint kNow{std::chrono::seconds(1714555800)};

// A local workspace's graph state over scripted hooks, with a temporary tree of two roots, and a
// second handle on the same slot without hooks.
struct ActivatedTree {
  // Members are built in this order and destroyed in reverse: root and other need dir, state needs
  // the hooks of script, and no_hooks is derived from state. The capture comes first so that it
  // sees whatever the others log.
  vireo::log::testing::ScopedCapture log;
  cadentia::testing::TempDir dir;
  fs::path root = dir.path() / "repo";
  fs::path other = dir.path() / "other";
  ScriptedHooks script;
  GraphState state = GraphState::create(WorkspaceKind::kLocalWorkspace).with_workspace_graph(script.hooks()).with_clock([] {
    return kNow;
  });
  GraphState no_hooks = state.with_workspace_graph(std::nullopt);

  ActivatedTree() {
    cadentia::testing::write_file(root / "a.txt", "a");
    cadentia::testing::write_file(other / "b.txt", "b");
  }

  // The prepared activation of `build` for `at` through the transaction over `over`.
  static std::expected<workspace::PreparedActivation, std::string> prepare(const GraphState& over, const fs::path& at,
                                                                           workspace::ActivationBuild build) {
    const auto transaction = workspace_activation_transaction(over);
    // The call returns once the build is done, before anything is published. The 7 is the
    // activation id that the log events carry.
    return (*transaction)(workspace::ActivationRequest{at, "repo", std::move(build), 7});
  }
  // Prepares and publishes `build` for `at` over `over`.
  static Summary activate(const GraphState& over, const fs::path& at, workspace::ActivationBuild build) {
    auto prepared = prepare(over, at, std::move(build));
    // A failed preparation leaves no step to run, so its error becomes the result of the whole
    // activation.
    if (!prepared) return std::unexpected(prepared.error());
    return std::move(*prepared).run();
  }
  // Returns a shared owner, or null when nothing is active. A test that keeps the result keeps
  // that graph alive, so a later pointer comparison cannot match a new graph at a reused address.
  std::shared_ptr<ombrel::graph::dir_graph::DirGraph> served() const {
    return state.active().read([](const std::optional<tools::ActiveGraph>& active) {
      return active ? active->graph.graph : nullptr;
    });
  }
  // The number goes up as graphs are published: 1 after the first, 2 after the second. The receipt
  // is dereferenced unchecked, so a graph must be in service before this is called; the same holds
  // for touch.
  std::uint64_t load() const { return tools::workspace_target_receipt(state)->load_generation; }
  std::optional<PendingWorkspaceRebuild> pending() const { return state.pending_rebuild().get(); }
  // The watcher reporting `paths` for the graph in service.
  void touch(const std::vector<fs::path>& paths) const {
    tools::bind_workspace_graph_changes(state, *tools::workspace_target_receipt(state), paths);
  }
};

// Reuse must answer from the graph in service and not build. The summary comes back when the root
// matches and the graph was built without revisions. Otherwise the result is an empty success with
// hooks, or the not-configured text without them.
TEST(Activation, Reuse) {
  enum class Expect { kActiveSummary, kNothing, kNotConfigured };
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> built_revisions;
    bool other_root;
    bool hooks;
    Expect expect;
  };
  const Case cases[] = {
      {"the active root", std::nullopt, false, true, Expect::kActiveSummary},
      {"the active root, no hooks", std::nullopt, false, false, Expect::kActiveSummary},
      {"built at revisions", std::vector<std::string>{"v1"}, false, true, Expect::kNothing},
      {"built at revisions, no hooks", std::vector<std::string>{"v1"}, false, false, Expect::kNotConfigured},
      {"another root", std::nullopt, true, true, Expect::kNothing},
      {"another root, no hooks", std::nullopt, true, false, Expect::kNotConfigured},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ActivatedTree tree;
    tree.script.report_revisions(c.built_revisions);
    const auto first = ActivatedTree::activate(tree.state, tree.root, workspace::Plain{});
    ASSERT_TRUE(first.has_value() && first->has_value());
    // The active root is asked for under another spelling, with a dot step and a trailing slash,
    // so a match must not rest on the raw path text.
    const fs::path asked = c.other_root ? tree.other : tree.dir.path() / "./repo/";
    const auto reused = ActivatedTree::activate(c.hooks ? tree.state : tree.no_hooks, asked, workspace::Reuse{});
    ASSERT_TRUE(reused.has_value());
    EXPECT_EQ(tree.script.calls(), 1);  // nothing rebuilt
    EXPECT_EQ(tree.load(), 1u);
    switch (c.expect) {
      case Expect::kActiveSummary:
        EXPECT_EQ(*reused, *first);  // the same graph, the same clock
        break;
      case Expect::kNothing:
        EXPECT_EQ(*reused, std::nullopt);
        break;
      case Expect::kNotConfigured:
        EXPECT_EQ(*reused, std::string(tools::kWorkspaceGraphsNotConfigured));
        break;
    }
  }
}

// While the build waits, the old graph keeps serving to readers on other threads; only the
// commit step changes what is served.
TEST(Activation, PlainPreparesOutsideEveryLockAndCommitsOnRun) {
  ActivatedTree tree;
  ASSERT_TRUE(ActivatedTree::activate(tree.state, tree.root, workspace::Plain{}).has_value());
  const auto old_graph = tree.served();

  // The block is armed before the build starts, and the wait below ensures that the build is
  // inside the hook before the reader looks.
  tree.script.block_next();
  auto preparing = std::async(std::launch::async, [&] { return ActivatedTree::prepare(tree.state, tree.other, workspace::Plain{}); });
  tree.script.wait_until_blocked();
  auto reader = std::async(std::launch::async, [&] { return std::pair{tree.served(), tree.load()}; });
  // The build is still blocked here, so a lock held across it would make this get hang rather than
  // fail.
  EXPECT_EQ(reader.get(), std::pair(old_graph, std::uint64_t{1}));
  tree.script.release();
  auto prepared = preparing.get();
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  EXPECT_EQ(tree.served(), old_graph);  // prepared, not published
  EXPECT_EQ(tree.load(), 1u);

  const auto summary = std::move(*prepared).run();
  ASSERT_TRUE(summary.has_value() && summary->has_value());
  EXPECT_TRUE(summary->value().starts_with("Graph ready: 1 nodes (1 File) · 0 edges.")) << summary->value();
  EXPECT_NE(summary->value().find("root " + tree.other.string()), std::string::npos) << summary->value();
  EXPECT_EQ(tree.served(), tree.script.graphs().back().lock());
  EXPECT_EQ(tree.load(), 2u);
  const auto request = tree.script.requests().back();
  EXPECT_EQ(request.root, tree.other);
  EXPECT_EQ(request.revisions, std::nullopt);
  EXPECT_EQ(request.changes, std::nullopt);  // a full build
  EXPECT_EQ(request.kind, WorkspaceKind::kLocalWorkspace);
}

TEST(Activation, PreparationLogAndRevisions) {
  ActivatedTree tree;
  const auto summary =
      ActivatedTree::activate(tree.state, tree.root, workspace::Revisions{std::vector<std::string>{"v1", "v2"}});
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(tree.script.requests().back().revisions, (std::vector<std::string>{"v1", "v2"}));
  const auto events = tree.log.events();
  ASSERT_FALSE(events.empty());
  // The capture starts with the fixture, so this is the first event logged at all; setup must stay
  // silent. The fields are then compared in order as name and text pairs.
  const auto& first = events.front();
  EXPECT_EQ(first.level, Level::kInfo);
  EXPECT_EQ(first.target, "ombrel_mcp::activation");
  EXPECT_EQ(first.message, "preparing workspace graph activation");
  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto& field : first.fields) fields.emplace_back(field.name, field.text);
  EXPECT_EQ(fields, (std::vector<std::pair<std::string, std::string>>{
                        {"activation_id", "7"}, {"root", tree.root.string()}, {"build", "Revisions([v1, v2])"}}));
}

// A failed build is the activation's error; the served graph and the queued rebuild stay.
TEST(Activation, BuildErrorLeavesTheServedGraph) {
  ActivatedTree tree;
  ASSERT_TRUE(ActivatedTree::activate(tree.state, tree.root, workspace::Plain{}).has_value());
  const auto old_graph = tree.served();
  // The queued rebuild belongs to root while the failing activation is for other, so a failure
  // that cleared or moved the queue would show.
  tree.touch({tree.root / "a.txt"});
  const auto queued = tree.pending();
  ASSERT_TRUE(queued.has_value());

  // One build fails with the text boom; the activation's error puts its own prefix in front of it.
  tree.script.fail_next(1, "boom");
  const auto prepared = ActivatedTree::prepare(tree.state, tree.other, workspace::Plain{});
  ASSERT_FALSE(prepared.has_value());
  EXPECT_EQ(prepared.error(), "workspace-graph build hook failed: boom");
  EXPECT_EQ(tree.served(), old_graph);
  EXPECT_EQ(tree.load(), 1u);
  const auto still = tree.pending();
  ASSERT_TRUE(still.has_value());
  EXPECT_EQ(still->target, queued->target);
  EXPECT_EQ(still->changed_paths, queued->changed_paths);
  EXPECT_TRUE(still->ready);
}

// A superseded activation's step is dropped unrun: its graph is freed, the old one serves on.
TEST(Activation, DroppedPreparationFreesItsGraph) {
  ActivatedTree tree;
  ASSERT_TRUE(ActivatedTree::activate(tree.state, tree.root, workspace::Plain{}).has_value());
  const auto old_graph = tree.served();
  {
    // The inner block ends the prepared step's life without running it. Until then the step keeps
    // the graph alive, as the script holds weak pointers only; afterwards a graph that has not
    // expired would mean a leaked owner.
    auto prepared = ActivatedTree::prepare(tree.state, tree.other, workspace::Plain{});
    ASSERT_TRUE(prepared.has_value());
    EXPECT_FALSE(tree.script.graphs().back().expired());  // held by the unrun step
  }
  EXPECT_TRUE(tree.script.graphs().back().expired());
  EXPECT_EQ(tree.served(), old_graph);
  EXPECT_EQ(tree.load(), 1u);
}

TEST(Activation, WithoutHooksEveryBuildWarnsAndExplains) {
  ActivatedTree tree;
  const workspace::ActivationBuild builds[] = {workspace::Plain{},
                                               workspace::Revisions{std::vector<std::string>{"v1"}}};
  // Raised within the loop, so the warning must appear once per activation: 1 after the first, 2
  // after the second. The explanation is a successful result, not an error.
  std::size_t warnings = 0;
  for (const auto& build : builds) {
    const auto summary = ActivatedTree::activate(tree.no_hooks, tree.root, build);
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(*summary, std::string(tools::kWorkspaceGraphsNotConfigured));
    EXPECT_EQ(tree.log.count(Level::kWarn, kNoProducer), ++warnings);
  }
  const auto events = tree.log.events();
  ASSERT_EQ(events.back().fields.size(), 1u);
  EXPECT_EQ(events.back().fields[0].name, "activation_id");
  EXPECT_EQ(tree.script.calls(), 0);
  EXPECT_EQ(tree.served(), nullptr);
}

// A queued rebuild of the committed graph's source survives, moved to the new graph; one of
// another source is dropped.
TEST(Activation, CommitKeepsOnlyARebuildOfItsSource) {
  ActivatedTree tree;
  ASSERT_TRUE(ActivatedTree::activate(tree.state, tree.root, workspace::Plain{}).has_value());
  // The rebuild is queued against load generation 1. Activating the same root again makes
  // generation 2, and the kept entry must name that one, with its changed path and ready flag
  // intact.
  tree.touch({tree.root / "a.txt"});
  ASSERT_TRUE(ActivatedTree::activate(tree.state, tree.root, workspace::Plain{}).has_value());
  const auto kept = tree.pending();
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->target, (WorkspaceGraphTarget{tree.root, std::nullopt, 2}));
  EXPECT_EQ(kept->changed_paths, std::set<fs::path>{tree.root / "a.txt"});
  EXPECT_TRUE(kept->ready);

  // Committing other changes the source, so the entry for root goes, while the load generation
  // still rises to 3.
  ASSERT_TRUE(ActivatedTree::activate(tree.state, tree.other, workspace::Plain{}).has_value());
  EXPECT_EQ(tree.pending(), std::nullopt);
  EXPECT_EQ(tree.load(), 3u);
}

}  // namespace
}  // namespace ombrel_mcp::activation
