/*
 * Checks which graph and persistence path an operation receives when it runs through a
 * DomainGraphState. The state is a view of the server's active slot: the operation is skipped
 * while the slot is empty and otherwise sees the graph installed there, even if that happened
 * after the view was made or copied.
 */
#include "ombrel_mcp/extensions/domain_graph_state.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel_mcp/extensions/domain_tools.hpp"
#include "ombrel_mcp/tools/graph_fixture.hpp"
#include "ombrel_mcp/tools/state.hpp"
#include "vireo/server/server/mcp_server.hpp"

namespace ombrel_mcp::extensions {
namespace {

using tools::ActiveGraph;
using tools::GraphState;

// What an operation saw: the graph's address and the persistence path, "(none)" without one.
struct Seen {
  // Not owned. It is kept only to compare addresses after the operation has returned and is not
  // dereferenced.
  const ombrel::graph::dir_graph::DirGraph* graph;
  std::string path;
};
Seen seen_by(const DomainGraphState& state) {
  const auto seen = state.with_context([](const DomainGraphContext& context) {
    return Seen{&context.graph, context.persistence_path ? context.persistence_path->string() : "(none)"};
  });
  EXPECT_TRUE(seen.has_value());
  // If the operation did not run, the placeholder path differs from "(none)", so that failure is
  // not mistaken for a graph held in memory.
  return seen.value_or(Seen{nullptr, "(not run)"});
}

// Requires an active graph, as the optional is dereferenced unchecked.
const ombrel::graph::dir_graph::DirGraph* active_graph(const GraphState& state) {
  return state.active().read([](const std::optional<ActiveGraph>& active) { return active->graph.graph.get(); });
}

TEST(DomainGraphState, WithContext) {
  const GraphState empty = GraphState::create(std::nullopt);
  bool ran = false;
  // The callback would set `ran`, so the flag shows that it was skipped, beyond the result being
  // empty.
  EXPECT_FALSE(DomainGraphState(empty).with_context([&](const DomainGraphContext&) { return ran = true; }));
  EXPECT_FALSE(ran);

  // A graph opened from a file: its path; one only in memory: none.
  const tools::testing::ServedChain chain;
  const Seen from_file = seen_by(DomainGraphState(chain.state));
  EXPECT_EQ(from_file.graph, active_graph(chain.state));
  EXPECT_EQ(from_file.path, chain.file.string());
  const GraphState memory = GraphState::create(std::nullopt);
  // Fills the slot directly, without opening a file, so no persistence path is set.
  memory.active().update([](std::optional<ActiveGraph>& active) {
    active.emplace();
    active->graph.graph = tools::testing::graph_from("CREATE (:T)");
  });
  EXPECT_EQ(seen_by(DomainGraphState(memory)).path, "(none)");
}

TEST(DomainGraphState, RegistryCopiesShareTheSlot) {
  auto server = *vireo::server::server::McpServer::create(
      vireo::server::server::ServerOptions::from_manifest(nullptr, "domain-test"));
  const GraphState state = GraphState::create(std::nullopt);
  const DomainToolRegistry registry{*server, state};
  // Taken while the slot is still empty, so a view that had captured its contents would fail
  // below.
  const DomainGraphState copy = registry.graph_state();
  EXPECT_FALSE(copy.with_context([](const DomainGraphContext&) { return 0; }));
  // A graph installed later through the server's own handle is the one the copy sees.
  const auto graph = tools::testing::graph_from("CREATE (:T)");
  state.active().update([&](std::optional<ActiveGraph>& active) {
    active.emplace();
    active->graph.graph = graph;
  });
  // Equal addresses mean the very graph installed above, not a copy of it.
  EXPECT_EQ(seen_by(copy).graph, graph.get());
}

}  // namespace
}  // namespace ombrel_mcp::extensions
