#pragma once
// Workspace graph hooks whose builds a test scripts: each call builds a tiny graph of one File
// node numbered by the call, is counted and recorded, and can fail or wait for the test.
#include <gtest/gtest.h>

#include <condition_variable>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "ombrel_mcp/tools/workspace_hooks.hpp"

namespace ombrel_mcp::tools::testing {

class ScriptedHooks {
 public:
  // The hooks; copies share this script.
  WorkspaceGraphHooks hooks() const {
    return {[shared = shared_](const WorkspaceBuildRequest& request) { return shared->build(request); },
            [shared = shared_](const std::filesystem::path& path, WorkspaceKind) {
              const std::lock_guard lock(shared->mutex);
              return !shared->irrelevant.contains(path) && !shared->irrelevant_extensions.contains(path.extension());
            }};
  }

  // The next `count` builds fail with `text`.
  void fail_next(int count, std::string text = "boom") {
    const std::lock_guard lock(shared_->mutex);
    shared_->failures_left = count;
    shared_->failure = std::move(text);
  }
  // The revision list every later build reports.
  void report_revisions(std::optional<std::vector<std::string>> revisions) {
    const std::lock_guard lock(shared_->mutex);
    shared_->revisions = std::move(revisions);
  }
  // The relevance callback refuses `path`.
  void refuse(const std::filesystem::path& path) {
    const std::lock_guard lock(shared_->mutex);
    shared_->irrelevant.insert(path);
  }
  // The relevance callback refuses every path with the extension `extension` (".log").
  void refuse_extension(const std::filesystem::path& extension) {
    const std::lock_guard lock(shared_->mutex);
    shared_->irrelevant_extensions.insert(extension);
  }
  // The next build waits inside the hook until release(); wait_until_blocked() returns once it
  // does. Later builds run freely meanwhile.
  void block_next() {
    const std::lock_guard lock(shared_->mutex);
    shared_->block_next = true;
  }
  void wait_until_blocked() {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, [&] { return shared_->holding; });
  }
  void release() {
    {
      const std::lock_guard lock(shared_->mutex);
      shared_->let_go = true;
    }
    shared_->changed.notify_all();
  }

  int calls() const {
    const std::lock_guard lock(shared_->mutex);
    return static_cast<int>(shared_->requests.size());
  }
  std::vector<WorkspaceBuildRequest> requests() const {
    const std::lock_guard lock(shared_->mutex);
    return shared_->requests;
  }
  // The graphs the builds gave, in call order, observed without keeping them alive.
  std::vector<std::weak_ptr<ombrel::graph::dir_graph::DirGraph>> graphs() const {
    const std::lock_guard lock(shared_->mutex);
    return shared_->graphs;
  }

 private:
  struct Shared {
    std::expected<WorkspaceBuildResult, std::string> build(const WorkspaceBuildRequest& request) {
      std::unique_lock lock(mutex);
      requests.push_back(request);
      const auto number = requests.size();
      const bool fails = failures_left > 0;  // decided on entry, so a held build keeps its fate
      if (fails) --failures_left;
      if (block_next) {
        block_next = false;
        holding = true;
        changed.notify_all();
        changed.wait(lock, [&] { return let_go; });
        let_go = holding = false;
      }
      if (fails) return std::unexpected(failure);
      auto graph = std::make_shared<ombrel::graph::dir_graph::DirGraph>();
      const auto written =
          ombrel::graph::session::execute_mut(*graph, "CREATE (:File {call: " + std::to_string(number) + "})", {});
      EXPECT_TRUE(written.has_value());
      graphs.push_back(graph);
      return WorkspaceBuildResult{std::move(graph), revisions};
    }

    mutable std::mutex mutex;  // guards everything below
    std::condition_variable changed;
    std::vector<WorkspaceBuildRequest> requests;
    int failures_left = 0;
    std::string failure;
    std::optional<std::vector<std::string>> revisions;
    std::set<std::filesystem::path> irrelevant;
    std::set<std::filesystem::path> irrelevant_extensions;
    std::vector<std::weak_ptr<ombrel::graph::dir_graph::DirGraph>> graphs;
    bool block_next = false;
    bool holding = false;  // a build waits for release()
    bool let_go = false;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace ombrel_mcp::tools::testing
