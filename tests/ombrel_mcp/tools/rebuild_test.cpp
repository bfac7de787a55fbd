/*
 * Checks the helpers behind a workspace rebuild: the gate that serialises rebuilds, the lexical
 * clean-up and comparison of roots, the merging of changed paths into one pending slot, and the
 * lookup of a recorded failure. The pieces build on one another: a pending merge keeps its paths
 * only while the source stays the same, and a failure is reported only when its target matches the
 * active graph. Source comparison ignores the load generation, while target equality and the
 * failure lookup both depend on it.
 */
#include "ombrel_mcp/tools/rebuild.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel_mcp/tools/state.hpp"

namespace ombrel_mcp::tools {
namespace {

namespace fs = std::filesystem;

TEST(WorkspaceRebuildGate, LetsOneHolderInAtATime) {
  WorkspaceRebuildGate gate;
  int inside = 0;  // changed only while the gate is held
  int most_inside = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 200; ++round) {
        // The guard has to be a named local: it keeps the gate until the end of the round, so both
        // the increment and the decrement below run under it.
        const WorkspaceRebuildGuard guard = gate.enter();
        // A second thread inside at the same moment could raise `inside` to 2, and the maximum
        // would keep that value. Both counters are plain ints, so the gate alone keeps these
        // accesses from racing.
        most_inside = std::max(most_inside, ++inside);
        --inside;
      }
    });
  }
  // Joining first orders every worker's writes before the reads below.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(most_inside, 1);
  EXPECT_FALSE(gate.busy);
}

TEST(AbsoluteLexicalPath, Table) {
  const fs::path current = fs::current_path();
  struct Case {
    fs::path path;
    fs::path normal;
  };
  const Case cases[] = {
      {"a/./b/../c", current / "a" / "c"},
      {"/..", "/"},
      {"/x//y/./z/", "/x/y/z"},
      {"/x/../../y", "/y"},
  };
  // Surplus ".." parts stop at the root: in "/x/../../y" the first cancels "x", the second has
  // nothing left to remove, and "/y" remains. A trailing separator has to go too, because fs::path
  // compares "/x/y/z/" and "/x/y/z" as different.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(absolute_lexical_path(c.path), c.normal);
  }
}

// Same source compares roots component by component, repeated separators and "." parts aside,
// and revision lists exactly; equality also asks for the same load generation.
TEST(LexicalPath, Table) {
  EXPECT_EQ(absolute_lexical_path("a/./b/../c"), fs::current_path() / "a" / "c");
  EXPECT_EQ(absolute_lexical_path("/.."), fs::path("/"));
  using Revisions = std::optional<std::vector<std::string>>;
  struct Case {
    const char* name;
    fs::path a, b;
    Revisions ra, rb;
    bool same;
  };
  const Revisions none;
  const Revisions one_two = std::vector<std::string>{"1.0", "2.0"};
  const Case cases[] = {
      {"repeated and trailing separators", "//x//y/", "/x/y", none, none, true},
      {"a dot part", "/x/./y", "/x/y", none, none, true},
      {"another root", "/x/y", "/x/z", none, none, false},
      {"a dot-dot part is a component", "/x/y/..", "/x", none, none, false},
      {"a longer root", "/x/y/z", "/x/y", none, none, false},
      {"the same revisions", "/x", "/x", one_two, one_two, true},
      {"revisions against none", "/x", "/x", one_two, none, false},
      {"revisions in another order", "/x", "/x", one_two, std::vector<std::string>{"2.0", "1.0"}, false},
      {"no revisions against an empty list", "/x", "/x", none, std::vector<std::string>{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WorkspaceGraphTarget a{c.a, c.ra, 4};
    // The loads differ here (4 and 5), so a true result shows that the load plays no part in the
    // source.
    EXPECT_EQ(same_source(a, WorkspaceGraphTarget{c.b, c.rb, 5}), c.same);
    EXPECT_EQ(a == (WorkspaceGraphTarget{c.b, c.rb, 4}), c.same);
    // Even rows with the same source must be unequal once the loads differ.
    EXPECT_FALSE(a == (WorkspaceGraphTarget{c.b, c.rb, 5}));
  }
}

// Merging into the pending slot keeps the paths of the same source and adopts the newer target;
// another source replaces them. Either way the rebuild is ready.
TEST(MergeReadyPending, Table) {
  const WorkspaceGraphTarget first{"/repo", std::nullopt, 1};
  const WorkspaceGraphTarget later{"/repo/", std::nullopt, 2};
  const WorkspaceGraphTarget other{"/other", std::nullopt, 2};
  std::optional<PendingWorkspaceRebuild> slot;
  merge_ready_pending(slot, first, {"/repo/b"});
  // Cleared by hand so that the next merge has to set it again.
  slot->ready = false;
  // "/repo/" and "/repo" count as one source, so the paths are united; "/repo/b" is given twice
  // but the set holds it once.
  merge_ready_pending(slot, later, {"/repo/a", "/repo/b"});
  EXPECT_EQ(slot->target.load_generation, 2u);
  EXPECT_EQ(slot->changed_paths, (std::set<fs::path>{"/repo/a", "/repo/b"}));
  EXPECT_TRUE(slot->ready);
  // This target has the same load as the one in the slot, so the root alone causes the
  // replacement.
  merge_ready_pending(slot, other, {"/other/c"});
  EXPECT_EQ(slot->target.root, "/other");
  EXPECT_EQ(slot->changed_paths, std::set<fs::path>{"/other/c"});
  EXPECT_TRUE(slot->ready);
}

TEST(WorkspaceRebuildFailure, OnlyForTheTargetInService) {
  const GraphState state = GraphState::create(WorkspaceKind::kWatch);
  const auto failed_at = TimePoint(std::chrono::seconds(1714555800));
  const auto record = [&](WorkspaceGraphTarget target, std::uint32_t failures) {
    state.rebuild_status().update([&](RebuildStatus& status) {
      status = RebuildStatus{"hook failed", target, failed_at, failures};
    });
  };
  const std::vector<std::string> revisions{"v1", "v2"};
  // Recorded before a graph is active. The same record is found further down once the slot is
  // filled, so the empty answer here comes from the missing graph and not from a missing record.
  record({"/repo", revisions, 2}, 3);
  EXPECT_EQ(workspace_rebuild_failure(state), std::nullopt);  // no graph active

  state.active().update([&](std::optional<ActiveGraph>& slot) {
    slot.emplace();
    slot->graph.graph = std::make_shared<ombrel::graph::dir_graph::DirGraph>();
    // Has to be reduced to "/repo" before the comparison, since the source comparison treats ".."
    // as an ordinary component.
    slot->display_path = "/repo/sub/..";
    slot->revisions = revisions;
    slot->load_generation = 2;
  });
  const auto failure = workspace_rebuild_failure(state);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->message, "hook failed");
  EXPECT_EQ(failure->failed_at, failed_at);
  EXPECT_EQ(failure->consecutive_failures, 3u);
  EXPECT_EQ(failure->hot_fail_threshold, 3u);
  EXPECT_TRUE(failure->hot_fail);

  // One failure short of the threshold of 3: still reported, but not hot.
  record({"/repo", revisions, 2}, 2);
  EXPECT_FALSE(workspace_rebuild_failure(state)->hot_fail);
  record({"/repo", std::nullopt, 2}, 2);
  EXPECT_EQ(workspace_rebuild_failure(state), std::nullopt);  // another revision list
  record({"/repo", revisions, 1}, 2);
  EXPECT_EQ(workspace_rebuild_failure(state), std::nullopt);  // an earlier load
}

}  // namespace
}  // namespace ombrel_mcp::tools
