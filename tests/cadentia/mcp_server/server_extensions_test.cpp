/*
 * Checks that the music server's extensions force read-only mode, carry no embedder factory, and
 * hold a domain-tools callback which, run against a server whose graph state is empty, succeeds
 * and leaves the route list as it was.
 */
#include "cadentia/mcp_server/server_extensions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "ombrel_mcp/extensions/domain_tools.hpp"
#include "ombrel_mcp/tools/state.hpp"
#include "vireo/server/server/mcp_server.hpp"

namespace cadentia::mcp_server {
namespace {

using vireo::server::server::McpServer;
using vireo::server::server::ServerOptions;

std::vector<std::string> sorted_routes(const McpServer& server) {
  auto names = server.tools().route_names();
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ServerExtensions, MusicServerIsReadOnlyWithoutAnEmbedderFactory) {
  auto extensions = server_extensions();
  EXPECT_TRUE(extensions.force_read_only);
  EXPECT_FALSE(extensions.embedder_factory);
  ASSERT_TRUE(extensions.domain_tools);

  // Without an active graph the callback adds nothing.
  auto server = McpServer::create(ServerOptions::from_manifest(nullptr, "music"));
  ASSERT_TRUE(server.has_value());
  // Both route lists are sorted, so the comparison notices a route added or dropped but not a
  // change in the order the server lists them.
  const auto before = sorted_routes(**server);
  ombrel_mcp::extensions::DomainToolRegistry registry{**server, ombrel_mcp::tools::GraphState::create(std::nullopt)};
  EXPECT_TRUE(extensions.domain_tools(registry).has_value());
  EXPECT_EQ(sorted_routes(**server), before);
}

}  // namespace
}  // namespace cadentia::mcp_server
