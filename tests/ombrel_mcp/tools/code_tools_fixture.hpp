#pragma once
// A server carrying the code-graph tools, with a result decorator whose footer must never
// reach their answers.
#include <memory>
#include <optional>
#include <string>

#include "ombrel_mcp/tools/code_source.hpp"
#include "ombrel_mcp/tools/explore.hpp"
#include "ombrel_mcp/tools/tool_fixture.hpp"
#include "vireo/server/server/mcp_server.hpp"

namespace ombrel_mcp::tools::testing {

inline constexpr std::string_view kDecoratorFooter = "DECORATOR FOOTER";

// A server with read_code_source and explore over `state` and `roots`, and a decorator.
inline std::shared_ptr<vireo::server::server::McpServer> code_tools_server(const GraphState& state,
                                                                           const SourceRoots& roots) {
  auto options = vireo::server::server::ServerOptions::from_manifest(nullptr, "code-test");
  options.result_decorator = [](std::string_view, const common::json::Value&, std::string_view,
                                const vireo::server::server::ResultCtx&) -> std::optional<std::string> {
    return std::string(kDecoratorFooter);
  };
  auto server = *vireo::server::server::McpServer::create(std::move(options));
  register_read_code_source(*server, state, roots);
  register_explore(*server, state, roots);
  return server;
}

// The text `tool` answers `arguments` with; the answer must be unflagged and undecorated.
inline std::string plain_answer(const vireo::server::server::McpServer& server, std::string_view tool,
                                std::optional<common::json::Value> arguments) {
  const auto result = call_tool(server, tool, std::move(arguments));
  EXPECT_FALSE(result.is_error);
  const std::string text = vireo::test_support::text_of(result);
  EXPECT_EQ(text.find(kDecoratorFooter), std::string::npos);
  return text;
}

}  // namespace ombrel_mcp::tools::testing
