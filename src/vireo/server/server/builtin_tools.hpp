#pragma once
// The built-in tools that every server starts with.
#include <expected>
#include <string>

#include "vireo/server/server/tool_router.hpp"

namespace vireo::server::server {

// Adds ping, read_source, grep, list_source and repo_management to `router`, in that order.
// Fails with the internal schema error when an input schema is no object schema.
[[nodiscard]] std::expected<void, std::string> add_builtin_tools(ToolRouter& router);

}  // namespace vireo::server::server
