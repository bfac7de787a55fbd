#pragma once
// Served graphs and servers for the music tool tests: a graph state over a graph built by the
// music graph builder (or written by one Cypher statement), a server with the graph tools and
// the music tools, and the calls and lists an agent makes.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cadentia/graph/build.hpp"
#include "cadentia/graph/graph_fixture.hpp"
#include "cadentia/mcp_server/registration.hpp"
#include "common/json/value.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel_mcp/extensions/domain_tools.hpp"
#include "ombrel_mcp/tools/graph_fixture.hpp"
#include "ombrel_mcp/tools/state.hpp"
#include "ombrel_mcp/tools/tool_fixture.hpp"
#include "vireo/server/server/mcp_server.hpp"
#include "vireo/support/served_session.hpp"
#include "vireo/support/tool_call.hpp"

namespace cadentia::mcp_server::testing {

using ombrel::graph::dir_graph::DirGraph;
using ombrel_mcp::tools::ActiveGraph;
using ombrel_mcp::tools::GraphState;

// The graph the builder makes of `records` under the library root /lib.
inline std::shared_ptr<DirGraph> built_graph(const std::vector<record::AnalysisRecord>& records) {
  auto built = graph::build_graph_from_sources({{"/lib", std::nullopt, records}}, nullptr, "lib");
  EXPECT_TRUE(built.has_value()) << (built ? "" : built.error().message());
  return built ? std::move(*built) : std::make_shared<DirGraph>();
}

// A music graph of three generated tracks, as the builder makes it.
inline std::shared_ptr<DirGraph> music_graph() {
  return built_graph({graph::testing::track(1, "Aurora Lines", "One"), graph::testing::track(2, "Aurora Lines", "Two"),
                      graph::testing::track(3, "Quiet Harbour", "Three")});
}

// A graph state whose active graph is `graph`, loaded from `persistence_path` when given.
inline GraphState served(std::shared_ptr<DirGraph> graph,
                         std::optional<std::filesystem::path> persistence_path = std::nullopt) {
  GraphState state = GraphState::create(std::nullopt);
  state.set_read_only(true);
  state.active().update([&](std::optional<ActiveGraph>& active) {
    active.emplace();
    active->graph.graph = std::move(graph);
    active->bound_path = persistence_path;
    active->display_path = std::move(persistence_path);
    active->load_generation = 1;
  });
  return state;
}

// A server with the graph tools over `state`, and the music tools when the callback registers them.
inline std::shared_ptr<vireo::server::server::McpServer> music_server(const GraphState& state) {
  auto server = ombrel_mcp::tools::testing::graph_server(state);
  ombrel_mcp::extensions::DomainToolRegistry registry{*server, state};
  const auto registered = register_music_tools(registry);
  EXPECT_TRUE(registered.has_value()) << (registered ? "" : registered.error());
  return server;
}

// The "result" of `tools/list` on an initialized connection, as a client receives it.
inline common::json::Value listed_tools(std::shared_ptr<vireo::server::server::McpServer> server) {
  vireo::test_support::ServedSession session(std::move(server));
  session.initialize(vireo::test_support::initialize_params("2025-06-18"));
  const common::json::Value answer =
      session.client().call(R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{}})");
  const common::json::Value* result = answer.find("result");
  return result ? *result : answer;
}

// The listed tools whose names begin "music_", as (name, description) in list order.
inline std::vector<std::pair<std::string, std::string>> music_tools_of(const common::json::Value& list) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& tool : *list.find("tools")->as_array()) {
    const std::string& name = *tool.find("name")->as_string();
    if (name.starts_with("music_")) out.emplace_back(name, *tool.find("description")->as_string());
  }
  return out;
}

// The text and error flag of calling `tool` with `arguments` (none: no arguments object).
struct Reply {
  std::string text;
  bool is_error = false;
};
inline Reply call_music_tool(const vireo::server::server::McpServer& server, std::string_view tool,
                             std::optional<common::json::Value> arguments) {
  const auto result = ombrel_mcp::tools::testing::call_tool(server, tool, std::move(arguments));
  return {vireo::test_support::text_of(result), result.is_error};
}

}  // namespace cadentia::mcp_server::testing
