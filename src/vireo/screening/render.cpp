/*
 * Formats profiles and repositories as short text. user_overview_line picks by cohort between the
 * flagship's repo_line and portfolio_line. The tags return either a piece that starts with its own
 * separator or an empty string, so a caller can append them without a test.
 */
#include "vireo/screening/render.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vireo/screening/detail/first_items.hpp"
#include "vireo/screening/detail/scalars.hpp"

namespace vireo::screening {
namespace {

constexpr std::size_t kContribShown = 3;
constexpr std::size_t kRepoLineTopics = 4;
constexpr std::size_t kRepoLineDescription = 70;
constexpr std::uint64_t kLegendFollowers = 1000;
constexpr std::uint64_t kLegendMaxStars = 1000;
constexpr std::uint64_t kLegendTotalStars = 2500;

std::string language_or_dash(const RepoLite& repo) { return repo.language.value_or("—"); }

std::string topics_part(const RepoLite& repo) {
  if (repo.topics.empty()) return "";
  return fmt::format(" [{}]", fmt::join(detail::first_items(repo.topics, kRepoLineTopics), ","));
}

std::string portfolio_line(const UserProfile& profile) {
  const std::string languages =
      profile.top_languages.empty() ? std::string("—") : fmt::format("{}", fmt::join(profile.top_languages, "/"));
  // The "+" marks a capped repository list, where the count is only a lower bound: 40 originals in
  // a capped list print as "40+ repos".
  return fmt::format("{} — {}{} repos · {} · active {} · {}★ max", profile.login, profile.originals,
                     profile.repos_capped ? "+" : "", languages, profile.latest_push, profile.max_stars);
}

}  // namespace

std::string trunc(std::string_view text, std::size_t max) {
  if (detail::scalar_count(text) <= max) return std::string(text);
  // One place goes to the "…": with max 70, a text of 71 scalars keeps 69. The test for 0 stops
  // max - 1 from wrapping round to the largest size_t.
  return detail::first_scalars(text, max == 0 ? 0 : max - 1) + "…";
}

std::string contrib_tag(const std::vector<std::string>& active_elsewhere) {
  if (active_elsewhere.empty()) return "";
  return fmt::format(" · contributes: {}", fmt::join(detail::first_items(active_elsewhere, kContribShown), ", "));
}

std::string followers_tag(const UserProfile& profile) {
  if (!profile.followers) return "";
  return fmt::format(" · {} followers", *profile.followers);
}

bool is_legend(const UserProfile& profile) {
  // One threshold is enough. A follower count that was not looked up counts as 0, so the answer
  // can change once followers are added.
  return profile.followers.value_or(0) >= kLegendFollowers || profile.max_stars >= kLegendMaxStars ||
         profile.total_stars >= kLegendTotalStars;
}

const RepoLite* top_starred_repo(const UserProfile& profile) {
  const RepoLite* best = nullptr;
  for (const auto& repo : profile.repos) {
    // With >= a later repository replaces an equal one. The flagship set by profile_user is the
    // first of equals instead, so the two can differ.
    if (!repo.fork && (best == nullptr || repo.stargazers_count >= best->stargazers_count)) best = &repo;
  }
  return best;
}

std::string repo_line(const RepoLite& repo) {
  const std::string description = repo.description ? trunc(*repo.description, kRepoLineDescription) : "";
  return fmt::format("{} {}★ ({}) \"{}\"{}", repo.name, repo.stargazers_count, language_or_dash(repo), description,
                     topics_part(repo));
}

std::string user_overview_line(const UserProfile& profile) {
  if (profile.archetype != Archetype::kEstablished && profile.archetype != Archetype::kSingle) {
    return portfolio_line(profile);
  }
  // profile_user puts a person in these two cohorts only with an original of at least 25 stars,
  // and so with a flagship; the dash covers a profile without one.
  return fmt::format("{} — {}", profile.login, profile.flagship ? repo_line(*profile.flagship) : "—");
}

std::string render_repo(std::string_view owner, const RepoLite& repo) {
  const std::string topics = repo.topics.empty() ? std::string("—") : fmt::format("{}", fmt::join(repo.topics, ", "));
  return fmt::format(
      "{}/{}\n  {}★ · {} forks · {} · pushed {} · created {}{}\n  topics: {}\n  {}\n\n"
      "  (drill '…/repo:{}/readme' for the README headline — 1 REST request)\n",
      owner, repo.name, repo.stargazers_count, repo.forks_count, language_or_dash(repo), repo.pushed_at,
      repo.created_at, repo.archived ? " · ARCHIVED" : "", topics, repo.description.value_or("(no description)"),
      repo.name);
}

}  // namespace vireo::screening
