#include "ombrel_mcp/tools/rebuild.hpp"

#include <gtest/gtest.h>

#include <atomic>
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
        const WorkspaceRebuildGuard guard = gate.enter();
        most_inside = std::max(most_inside, ++inside);
        --inside;
      }
    });
  }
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(absolute_lexical_path(c.path), c.normal);
  }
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
  record({"/repo", revisions, 2}, 3);
  EXPECT_EQ(workspace_rebuild_failure(state), std::nullopt);  // no graph active

  state.active().update([&](std::optional<ActiveGraph>& slot) {
    slot.emplace();
    slot->graph.graph = std::make_shared<ombrel::graph::dir_graph::DirGraph>();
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

  record({"/repo", revisions, 2}, 2);
  EXPECT_FALSE(workspace_rebuild_failure(state)->hot_fail);
  record({"/repo", std::nullopt, 2}, 2);
  EXPECT_EQ(workspace_rebuild_failure(state), std::nullopt);  // another revision list
  record({"/repo", revisions, 1}, 2);
  EXPECT_EQ(workspace_rebuild_failure(state), std::nullopt);  // an earlier load
}

}  // namespace
}  // namespace ombrel_mcp::tools
