#pragma once
// The host's footer on a tool's result text.
#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.hpp"
#include "vireo/server/server/server_options.hpp"

namespace vireo::server::server {

// `text` with the footer `decorator` gives for this call of `tool` (`arguments` as the call gave
// them), the `ResultCtx` built now from `source_roots` and `workspace`; unchanged, and nothing
// consulted, without a decorator.
std::string decorate(const ResultDecorator& decorator, const SourceRootsProvider& source_roots,
                     const std::optional<workspace::Workspace>& workspace, std::string_view tool,
                     const common::json::Value& arguments, std::string text);

}  // namespace vireo::server::server
