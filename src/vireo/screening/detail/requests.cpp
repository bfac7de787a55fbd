#include "vireo/screening/detail/requests.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "vireo/github/client.hpp"
#include "vireo/github/url_text.hpp"

namespace vireo::screening::detail {
namespace {

// The text before the first "/" of `repo` and the text after it (empty when there is none).
std::pair<std::string_view, std::string_view> split_repo(std::string_view repo) {
  const std::size_t slash = repo.find('/');
  if (slash == std::string_view::npos) return {repo, {}};
  return {repo.substr(0, slash), repo.substr(slash + 1)};
}

bool is_dot_segment(std::string_view segment) { return segment == "." || segment == ".."; }

// `path` with each "/"-separated segment percent-encoded, or none for a dot segment.
std::optional<std::string> encoded_path(std::string_view path) {
  std::string out;
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    if (is_dot_segment(segment)) return std::nullopt;
    if (start > 0) out += '/';
    out += github::encode_path_segment(segment);
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string repo_segments(std::string_view repo) {
  const auto [owner, name] = split_repo(repo);
  return github::encode_path_segment(owner) + "/" + github::encode_path_segment(name);
}

std::optional<std::string> raw_file_url(std::string_view base, std::string_view full_name, std::string_view path) {
  const auto [owner, name] = split_repo(full_name);
  auto file = encoded_path(path);
  if (is_dot_segment(owner) || is_dot_segment(name) || !file) return std::nullopt;
  return fmt::format("{}/{}/{}/HEAD/{}", base, github::encode_path_segment(owner), github::encode_path_segment(name),
                     *file);
}

std::expected<std::string, std::string> download(const std::string& url) {
  auto answer = github::http_get_plain(url);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->status < 200 || answer->status > 299) return std::unexpected(fmt::format("HTTP status {}", answer->status));
  return std::move(answer->body);
}

}  // namespace vireo::screening::detail
