#pragma once
// What an embedding application hands the graph MCP server's boot besides the command line.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ombrel_mcp/tools/workspace_hooks.hpp"

namespace ombrel::graph::algorithms {
class Embedder;  // held through a shared pointer only
}
namespace ombrel_mcp::extensions {
struct DomainToolRegistry;
}

namespace ombrel_mcp::boot {

// Registers the application's own tools through the registry lent for the one call.
using DomainTools = std::function<std::expected<void, std::string>(extensions::DomainToolRegistry& registry)>;
// Builds the text embedder from the JSON text of the manifest's embedder configuration.
using EmbedderFactory = std::function<std::expected<std::shared_ptr<ombrel::graph::algorithms::Embedder>, std::string>(
    std::string_view config_json)>;

// The host's extensions; empty callbacks are absent.
struct ServerExtensions {
  DomainTools domain_tools;
  bool force_read_only = false;  // writes stay refused whatever the command line or manifest says
  bool given_graph_only = false;  // serves the --graph it is given: a manifest workspace section is refused
  EmbedderFactory embedder_factory;
  std::optional<tools::WorkspaceGraphHooks> workspace_hooks;  // builds the graphs of workspace roots
};

}  // namespace ombrel_mcp::boot
