#include "vireo/github/repo_name.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include "vireo/server/workspace/workspace.hpp"

namespace vireo::github {
namespace {

// The anchored pattern `scheme` (a pattern), the host's name matched literally, `separator`,
// then OWNER "/" NAME with NAME as short as possible so that ".git" stays outside it.
std::string remote_pattern(std::string_view scheme, std::string_view separator) {
  const std::string host = RE2::QuoteMeta(std::string(server::workspace::kGithubHost));
  return fmt::format("^{}{}{}([^/]+/[^/]+?)(?:\\.git)?$", scheme, host, separator);
}

}  // namespace

std::expected<void, std::string> validate_repo(std::string_view text) {
  const auto slash = text.find('/');
  const bool two_parts = slash != std::string_view::npos && slash > 0 && slash + 1 < text.size() &&
                         text.find('/', slash + 1) == std::string_view::npos;
  if (!two_parts) return std::unexpected(std::string("Invalid repo name. Use 'org/repo' format, e.g. 'numpy/numpy'."));
  return {};
}

const re2::RE2& GIT_SSH_RE() {
  static const RE2 pattern(remote_pattern("git@", ":"));
  return pattern;
}

const re2::RE2& GIT_HTTPS_RE() {
  static const RE2 pattern(remote_pattern("https?://", "/"));
  return pattern;
}

}  // namespace vireo::github
