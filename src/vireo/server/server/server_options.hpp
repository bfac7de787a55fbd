#pragma once
// The configuration record an McpServer is built from.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json/value.hpp"
#include "vireo/github/repo_resolution.hpp"
#include "vireo/server/manifest/manifest.hpp"
#include "vireo/server/server/result_footer.hpp"
#include "vireo/server/workspace/workspace.hpp"

namespace vireo::server::server {

// The current source roots, as of the call. Callable from any thread.
using SourceRootsProvider = std::function<std::vector<std::string>()>;
// A footer for a tool's result text (tool name, arguments, text, context). Callable from any thread.
using ResultDecorator = std::function<std::optional<std::string>(
    std::string_view tool, const common::json::Value& arguments, std::string_view text, const ResultCtx& ctx)>;

// Built by the host during boot, then moved into McpServer::create and never changed. Empty
// providers are absent.
struct ServerOptions {
  std::vector<std::string> source_root_notes;
  std::optional<std::string> name;
  std::optional<std::string> instructions;
  common::json::Value extensions = common::json::Value::object();  // keys in byte order
  manifest::BuiltinsConfig builtins;
  std::optional<workspace::Workspace> workspace;
  SourceRootsProvider source_roots;
  github::DefaultRepoProvider default_repo;
  ResultDecorator result_decorator;

  // The name, instructions, extensions and builtins of `manifest` (the defaults without one, and
  // `default_name` when it names no server).
  static ServerOptions from_manifest(const manifest::Manifest* manifest, std::string default_name);
  // Serves the workspace's active root as the source root and its default repository.
  ServerOptions with_workspace(workspace::Workspace workspace) &&;
  // Serves `roots` as the source roots; the workspace and default repository stay.
  ServerOptions with_static_source_roots(std::vector<std::string> roots) &&;
  // Adds one note per declared root that did not resolve: (declared text, resolved path).
  ServerOptions with_unresolved_source_roots(const std::vector<std::pair<std::string, std::string>>& roots) &&;
};

}  // namespace vireo::server::server
