#include "vireo/github/repo_name.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>

#include "vireo/github/url_text.hpp"

namespace vireo::github {
namespace {

// The anchored pattern `scheme` (a pattern), the host's name matched literally, `separator`,
// then OWNER "/" NAME with NAME as short as possible so that ".git" stays outside it.
std::string remote_pattern(std::string_view scheme, std::string_view separator) {
  const std::string host = RE2::QuoteMeta(std::string(kGithubHost));
  return fmt::format("^{}{}{}([^/]+/[^/]+?)(?:\\.git)?$", scheme, host, separator);
}

// One part of a name: non-empty, not "." or "..", of letters, digits, "-", "_" and ".".
bool is_name_part(std::string_view part) {
  if (part.empty() || part == "." || part == "..") return false;
  return std::all_of(part.begin(), part.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
}

}  // namespace

std::expected<void, std::string> validate_repo(std::string_view text) {
  const auto slash = text.find('/');
  const bool two_parts = slash != std::string_view::npos && is_name_part(text.substr(0, slash)) &&
                         is_name_part(text.substr(slash + 1));
  if (!two_parts) return std::unexpected(std::string("Invalid repo name. Use 'org/repo' format, e.g. 'numpy/numpy'."));
  return {};
}

std::string repo_path(std::string_view repo) {
  const auto slash = repo.find('/');
  return encode_path_segment(repo.substr(0, slash)) + "/" + encode_path_segment(repo.substr(slash + 1));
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
