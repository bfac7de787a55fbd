#pragma once
// A graph file served by a write-enabled server, on a clock the test moves by hand.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel_mcp/tools/graph_fixture.hpp"
#include "ombrel_mcp/tools/tool_fixture.hpp"

namespace ombrel_mcp::tools::testing {

struct WritableServed {
  ombrel::graph::storage::testing::TempDir dir;
  std::filesystem::path file = dir / "graph.omb";
  std::shared_ptr<TimePoint> clock = std::make_shared<TimePoint>(std::chrono::hours(480'000));
  GraphState state = GraphState::create(std::nullopt).with_clock([now = clock] { return *now; });
  std::shared_ptr<vireo::server::server::McpServer> server;

  // Serves the graph `cypher` makes, saved at `file`; `builtins` gain the writable and
  // save_graph flags.
  explicit WritableServed(std::string_view cypher = kTrackChain, Builtins builtins = {}) {
    state.set_read_only(false);
    write_graph_file(file, cypher);
    EXPECT_TRUE(open_or_create(state, file, std::nullopt).has_value());
    builtins.writable = true;
    builtins.save_graph = true;
    server = graph_server(state, builtins);
  }
  vireo::server::server::CallToolResult call(std::string_view tool,
                                             std::optional<common::json::Value> arguments = std::nullopt) const {
    return call_tool(*server, tool, std::move(arguments));
  }
  // Calls cypher_query with `cypher` alone.
  vireo::server::server::CallToolResult query(std::string_view cypher) const {
    return call("cypher_query", common::json::Value::object({{"query", common::json::Value::string(std::string(cypher))}}));
  }
  std::uint64_t generation() const {
    return state.active().read([](const std::optional<ActiveGraph>& a) { return a->graph.graph->generation; });
  }
  std::uint64_t published_version() const {
    return state.active().read([](const std::optional<ActiveGraph>& a) { return a->write_ownership->published_version; });
  }
};

}  // namespace ombrel_mcp::tools::testing
