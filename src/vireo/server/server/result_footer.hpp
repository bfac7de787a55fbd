#pragma once
// The host's footer on tool results.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vireo::server::server {

// What the result decorator learns about the server's state, built fresh for each decoration.
struct ResultCtx {
  std::vector<std::string> source_roots;   // the source-roots provider's list; empty without one
  std::optional<std::string> active_repo;  // the workspace's active repository, if any
};

// `text` unchanged when `footer` is absent or empty, else "{text}\n\n{footer}" (not trimmed).
std::string append_footer(std::string text, const std::optional<std::string>& footer);

}  // namespace vireo::server::server
