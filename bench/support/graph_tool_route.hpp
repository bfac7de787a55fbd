#pragma once
// A graph tool as its route runs it, for the graph MCP server's benchmarks: a served graph file,
// a server with the graph tools over it, and one call of a route. Every failure aborts.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json/value.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/portable_writer.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "ombrel_mcp/tools/open.hpp"
#include "ombrel_mcp/tools/register.hpp"
#include "vireo/protocol/memory_transport.hpp"
#include "vireo/protocol/peer.hpp"
#include "vireo/server/server/mcp_server.hpp"

#include "median_of.hpp"

namespace bench_support {

[[noreturn]] inline void route_bench_failed(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

// The graph `cypher` writes, saved as "tracks.omb" in `dir` and opened read-only.
inline ombrel_mcp::tools::GraphState served_graph_file(const std::filesystem::path& dir, std::string_view cypher) {
  auto graph = std::make_shared<ombrel::graph::dir_graph::DirGraph>();
  if (auto made = ombrel::graph::session::execute_mut(*graph, cypher, {}); !made) {
    route_bench_failed(made.error().message());
  }
  const std::filesystem::path file = dir / "tracks.omb";
  if (auto saved = ombrel::graph::io::save_graph_with(graph, file); !saved) route_bench_failed(saved.error().message);
  ombrel_mcp::tools::GraphState state = ombrel_mcp::tools::GraphState::create(std::nullopt);
  state.set_read_only(true);
  if (auto opened = ombrel_mcp::tools::open_or_create(state, file, std::nullopt); !opened) {
    route_bench_failed(opened.error());
  }
  return state;
}

// The route `tool` of a server holding the graph tools over `state`, called with `arguments`.
class GraphToolRoute {
 public:
  GraphToolRoute(const ombrel_mcp::tools::GraphState& state, std::string tool,
                 std::optional<common::json::Value> arguments)
      : tool_(std::move(tool)), arguments_(std::move(arguments)) {
    server_ = *vireo::server::server::McpServer::create(
        vireo::server::server::ServerOptions::from_manifest(nullptr, "bench"));
    ombrel_mcp::tools::register_graph_tools(*server_, state, {}, {}, csv_);
  }

  // One call; aborts when the call fails or answers an error.
  vireo::server::server::CallToolResult call() {
    vireo::protocol::RequestContext request{.peer = peer_, .meta = {}, .protocol_version = {}, .rules = {},
                                            .extensions = {}, .cancellation = {}};
    const vireo::server::server::ToolCallContext ctx{*server_, tool_, arguments_, request};
    auto result = server_->tools().find(tool_)->handler(ctx);
    if (!result || result->is_error) route_bench_failed("the route failed");
    return std::move(*result);
  }

  const ombrel_mcp::csv_http::CsvHttpState& csv() const { return *csv_; }
  // The server, for an embedding application's tools to be added before the first call.
  vireo::server::server::McpServer& server() { return *server_; }

 private:
  std::string tool_;
  std::optional<common::json::Value> arguments_;
  std::shared_ptr<const ombrel_mcp::csv_http::CsvHttpState> csv_ =
      std::make_shared<const ombrel_mcp::csv_http::CsvHttpState>(ombrel_mcp::csv_http::NotConfigured{});
  std::shared_ptr<vireo::server::server::McpServer> server_;
  std::pair<std::unique_ptr<vireo::protocol::MemoryTransport>, std::unique_ptr<vireo::protocol::MemoryTransport>>
      ends_ = vireo::protocol::MemoryTransport::pair();
  vireo::protocol::Peer peer_{*ends_.first};
};

}  // namespace bench_support
