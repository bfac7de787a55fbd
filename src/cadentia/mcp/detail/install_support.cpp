/*
 * Builds the installers' errors and message texts, and tests paths without throwing.
 */
#include "cadentia/mcp/detail/install_support.hpp"

#include <system_error>

#include "common/text/utf8.hpp"

namespace cadentia::mcp::detail {

std::unexpected<error::CadentiaError> config_error(std::string text) {
  return std::unexpected(error::CadentiaError(error::Config{std::move(text)}));
}

std::string path_text(const std::filesystem::path& path) { return common::text::lossy_utf8(path.native()); }

bool exists_following_links(const std::filesystem::path& path) {
  // With an error code passed in, exists reports a failure by returning false instead of throwing,
  // and the code itself is dropped.
  std::error_code error;
  return std::filesystem::exists(path, error);
}

}  // namespace cadentia::mcp::detail
