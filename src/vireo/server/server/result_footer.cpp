#include "vireo/server/server/result_footer.hpp"

#include "vireo/server/server/mcp_server.hpp"

namespace vireo::server::server {

std::string append_footer(std::string text, const std::optional<std::string>& footer) {
  if (!footer || footer->empty()) return text;
  text += "\n\n";
  text += *footer;
  return text;
}

std::string McpServer::finish(std::string_view tool, const common::json::Value& arguments, std::string text) const {
  if (!options_.result_decorator) return text;
  ResultCtx ctx;
  if (options_.source_roots) ctx.source_roots = options_.source_roots();
  if (options_.workspace) ctx.active_repo = options_.workspace->active_repo_name();
  auto footer = options_.result_decorator(tool, arguments, text, ctx);
  return append_footer(std::move(text), footer);
}

}  // namespace vireo::server::server
