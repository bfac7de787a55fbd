#pragma once
// The served graph as an embedding application's own tools reach it: read-only, under the
// active-graph slot's read lock.
#include <filesystem>
#include <optional>
#include <type_traits>
#include <utility>

#include "ombrel_mcp/tools/state.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // lent by reference only
}  // namespace ombrel::graph::dir_graph

namespace ombrel_mcp::extensions {

// The active graph as one operation sees it; both references live until the operation returns.
struct DomainGraphContext {
  const ombrel::graph::dir_graph::DirGraph& graph;
  // The file or directory the graph was loaded from or saved to; none for a graph that exists
  // only in memory.
  const std::optional<std::filesystem::path>& persistence_path;
};

// A domain tool's copy of the server's graph state: it shares the server's active-graph slot.
// Thread-safe, as the state is.
class DomainGraphState {
 public:
  explicit DomainGraphState(tools::GraphState state) : state_(std::move(state)) {}

  // Re-reads the served file when it changed on disk, as the graph tools do before they read
  // (a failed reload keeps the loaded graph serving). Call without holding the slot's lock.
  void ensure_fresh() const;

  // Runs `operation(const DomainGraphContext&)` under the slot's read lock (waiting while a writer
  // holds it) and gives its result, the lock released; none, without running it, when no graph
  // is active. Never looks at the served file itself: call ensure_fresh() first for that.
  template <class Operation>
  auto with_context(Operation&& operation) const
      -> std::optional<std::invoke_result_t<Operation&, const DomainGraphContext&>> {
    using Result = std::invoke_result_t<Operation&, const DomainGraphContext&>;
    return state_.active().read([&](const std::optional<tools::ActiveGraph>& active) -> std::optional<Result> {
      if (!active) return std::nullopt;
      return operation(DomainGraphContext{*active->graph.graph, active->bound_path});
    });
  }

 private:
  tools::GraphState state_;
};

}  // namespace ombrel_mcp::extensions
