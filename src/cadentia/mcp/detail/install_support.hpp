#pragma once
#include <expected>
#include <filesystem>
#include <string>

#include "cadentia/error/cadentia_error.hpp"

// Small helpers shared by the installers that write agent assets into a user's folders.
namespace cadentia::mcp::detail {

std::unexpected<error::CadentiaError> config_error(std::string text);

// `path` for a message, with bytes that are not UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);

// Whether `path` names something, following symlinks; an unreadable path counts as absent.
bool exists_following_links(const std::filesystem::path& path);

}  // namespace cadentia::mcp::detail
