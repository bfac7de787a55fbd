#include "vireo/screening/probes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "common/text/utf8.hpp"
#include "vireo/github/client.hpp"
#include "vireo/github/url_text.hpp"
#include "vireo/screening/detail/ascii_case.hpp"
#include "vireo/screening/detail/requests.hpp"
#include "vireo/screening/detail/text_lines.hpp"
#include "vireo/screening/raw_content.hpp"

namespace vireo::screening {
namespace {

constexpr std::size_t kMaxProbes = 6;
constexpr std::size_t kGistLines = 25;
constexpr std::size_t kGistBytes = 1200;
constexpr std::string_view kTruncated = "\u2026 (README truncated)";

bool in_stack(const std::string& language, const std::vector<std::string>& stack) {
  return std::ranges::any_of(stack, [&](const std::string& entry) { return detail::equal_ignoring_ascii_case(language, entry); });
}

// Whether the languages reply `reply` names every entry of `wanted` (lowercase).
bool lists_all(const nlohmann::json& reply, const std::vector<std::string>& wanted) {
  if (!reply.is_object()) return false;
  std::set<std::string> names;
  for (const auto& [name, bytes] : reply.items()) names.insert(common::text::to_lower(name));
  return std::ranges::all_of(wanted, [&](const std::string& entry) { return names.contains(entry); });
}

bool is_decoration(std::string_view trimmed) {
  return trimmed.empty() || trimmed.starts_with('<') || trimmed.starts_with("![") ||
         trimmed.find("shields.io") != std::string_view::npos || trimmed.find("badge") != std::string_view::npos;
}

}  // namespace

std::uint64_t probe_colocation(const UserProfile& profile, const std::vector<std::string>& stack) {
  std::vector<std::string> wanted;
  for (const auto& entry : stack) wanted.push_back(common::text::to_lower(entry));
  const std::string login = github::encode_path_segment(profile.login);
  std::size_t probes = 0;
  std::uint64_t counted = 0;
  for (const auto& repo : profile.repos) {
    if (probes == kMaxProbes) break;
    if (repo.fork || !repo.language || !in_stack(*repo.language, stack)) continue;
    ++probes;
    const auto reply = github::gh_get(fmt::format("repos/{}/{}/languages", login, github::encode_path_segment(repo.name)));
    if (reply && lists_all(*reply, wanted)) ++counted;
  }
  return counted;
}

std::expected<std::string, std::string> fetch_readme(std::string_view repo) {
  const auto reply = github::gh_get(fmt::format("repos/{}/readme", detail::repo_segments(repo)));
  if (!reply) return std::unexpected(reply.error());
  const auto url = reply->is_object() ? reply->find("download_url") : reply->end();
  if (url == reply->end() || !url->is_string()) return std::unexpected(std::string("no README found"));
  // The address comes from the reply: a tokenless GET goes only to the raw-content endpoint.
  const std::string address = url->get<std::string>();
  if (!address.starts_with(raw_content_base() + "/")) {
    return std::unexpected(
        fmt::format("README fetch error: refusing to download {}: not under the raw-content endpoint", address));
  }
  auto body = detail::download(address);
  if (!body) return std::unexpected(fmt::format("README fetch error: {}", body.error()));
  if (!common::text::is_valid_utf8(*body)) {
    return std::unexpected(std::string("README decode error: the body is not valid UTF-8"));
  }
  return readme_gist(*body);
}

std::string readme_gist(std::string_view body) {
  std::vector<std::string_view> kept;
  std::size_t bytes = 0;
  for (const std::string_view line : detail::text_lines(body)) {
    if (is_decoration(common::text::trim_unicode(line))) continue;
    kept.push_back(line);
    bytes += line.size();
    if (bytes > kGistBytes || kept.size() == kGistLines) {
      kept.push_back(kTruncated);
      break;
    }
  }
  std::string gist;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) gist += '\n';
    gist += kept[i];
  }
  return gist;
}

}  // namespace vireo::screening
