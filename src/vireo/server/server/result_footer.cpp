/*
 * Runs the host's decorator over a tool's result text and attaches the footer it returns. The
 * decorator's context is gathered only when a decorator is set, so undecorated servers never query
 * the source roots or the workspace here. McpServer::finish supplies the server's own options to
 * the same path.
 */
#include "vireo/server/server/result_footer.hpp"

#include "vireo/server/server/decoration.hpp"
#include "vireo/server/server/mcp_server.hpp"

namespace vireo::server::server {

std::string append_footer(std::string text, const std::optional<std::string>& footer) {
  if (!footer || footer->empty()) return text;
  text += "\n\n";
  text += *footer;
  return text;
}

std::string decorate(const ResultDecorator& decorator, const SourceRootsProvider& source_roots,
                     const std::optional<workspace::Workspace>& workspace, std::string_view tool,
                     const common::json::Value& arguments, std::string text) {
  if (!decorator) return text;
  ResultCtx ctx;
  if (source_roots) ctx.source_roots = source_roots();
  if (workspace) ctx.active_repo = workspace->active_repo_name();
  // The decorator must run before the text is moved into append_footer, since it reads that text.
  auto footer = decorator(tool, arguments, text, ctx);
  return append_footer(std::move(text), footer);
}

std::string McpServer::finish(std::string_view tool, const common::json::Value& arguments, std::string text) const {
  return decorate(options_.result_decorator, options_.source_roots, options_.workspace, tool, arguments,
                  std::move(text));
}

}  // namespace vireo::server::server
