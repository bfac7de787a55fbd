/*
 * Runs one screen from seed to ranked profiles. run_screen turns the seed into logins, cuts them
 * to the cap, profiles each from its repository listing, adds the findings that need further
 * requests and ranks the group last. The helpers share one ScreenRun: derive fills gaps in its
 * configuration before profiling reads it, and the steps add to its request count as they go.
 */
#include "vireo/screening/run.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/text/utf8.hpp"
#include "vireo/github/client.hpp"
#include "vireo/github/json_read.hpp"
#include "vireo/github/repo_name.hpp"
#include "vireo/github/url_text.hpp"
#include "vireo/screening/detail/adopters.hpp"
#include "vireo/screening/detail/derivation.hpp"
#include "vireo/screening/detail/enrichment.hpp"
#include "vireo/screening/detail/requests.hpp"
#include "vireo/screening/scoring.hpp"

namespace vireo::screening {
namespace {

constexpr std::size_t kPageSize = 100;
constexpr std::size_t kDerivationRequests = 2;
constexpr std::size_t kSearchRequests = 4;

constexpr std::string_view kForbiddenAdvice =
    "{}\n\nListing stargazers over the REST API needs a classic token with the `repo` scope, or a fine-grained PAT "
    "granting Contents: Read and write on {} \u2014 GitHub gates the public star list behind `contents=write`. To "
    "avoid widening the token, seed the screen with `users=` instead: `gh api repos/{}/stargazers --paginate --jq "
    "'.[].login'` produces the login list, and `users=` seeding needs no repo permission. The only loss is the "
    "auto-derivation of keywords/stack from the seed repo \u2014 pass `keywords=`/`stack=` explicitly to replace it.";

// Takes a derived list when the configuration left the list empty.
void adopt(std::vector<std::string>& effective, std::optional<std::vector<std::string>>& derived,
           std::vector<std::string> found) {
  // A list the caller gave wins, and an empty find leaves `derived` unset, so a set `derived`
  // means that the run supplied the list itself.
  if (!effective.empty() || found.empty()) return;
  effective = found;
  derived = std::move(found);
}

void derive(const std::string& repo, ScreenRun& run) {
  // Both requests are counted up front, even when the first fails and the second is not sent.
  run.meta.api_calls += kDerivationRequests;
  const std::string path = "repos/" + detail::repo_segments(repo);
  const auto repository = github::gh_get(path);
  if (!repository) return;
  const auto languages = github::gh_get(path + "/languages");
  adopt(run.config.keywords, run.meta.derived_keywords, detail::derived_keywords(*repository));
  adopt(run.config.stack, run.meta.derived_stack, languages ? detail::derived_stack(*languages) : std::vector<std::string>{});
}

// The stargazers of `repo` other than its owner, the most recent first.
std::expected<std::vector<std::string>, std::string> list_stargazers(const std::string& repo, ScreenMeta& meta) {
  const auto listed = github::gh_get_paginated_bookends(
      fmt::format("repos/{}/stargazers?per_page={}", detail::repo_segments(repo), kPageSize), 0, 0);
  if (!listed) {
    // Only an error whose text names a forbidden API call gets the long advice; others pass
    // through unchanged.
    if (listed.error().find("GitHub API forbidden") == std::string::npos) return std::unexpected(listed.error());
    return std::unexpected(fmt::format(kForbiddenAdvice, listed.error(), repo, repo));
  }
  // GitHub logins ignore case, so both sides are lowered before the owner is left out.
  const std::string owner = common::text::to_lower(std::string_view(repo).substr(0, repo.find('/')));
  std::vector<std::string> logins;
  for (const auto& element : listed->is_array() ? *listed : nlohmann::json::array()) {
    const nlohmann::json* login = github::member_of(element, "login");
    if (login == nullptr || !login->is_string()) continue;
    if (common::text::to_lower(login->get_ref<const std::string&>()) != owner) logins.push_back(login->get<std::string>());
  }
  // GitHub lists stargazers oldest first. The reversal is what makes the later cut to
  // max_stargazers keep the most recent ones.
  std::ranges::reverse(logins);
  meta.total = logins.size();
  // An estimate from the kept logins: 250 give 250 / 100 + 1 = 3 requests, and an empty list still
  // counts 1.
  meta.api_calls += logins.size() / kPageSize + 1;
  return logins;
}

// The repository list of `login`. One page holds the first `max_repos` entries and tells
// whether the list reaches `max_repos` when the cap is at most a page, so the rest is not read.
std::expected<nlohmann::json, std::string> repository_listing(const std::string& login, std::size_t max_repos) {
  const std::string path =
      fmt::format("users/{}/repos?sort=pushed&per_page={}", github::encode_path_segment(login), kPageSize);
  if (max_repos <= kPageSize) return github::gh_get(path);
  return github::gh_get_paginated_bookends(path, 0, 0);
}

UserProfile profile_of(const std::string& login, const nlohmann::json& listing, const ScreenConfig& config,
                       const CalendarAnchors& anchors) {
  // A listing that is not an array counts as empty and gives a profile without repositories.
  const std::size_t listed = listing.is_array() ? listing.size() : 0;
  std::vector<RepoLite> repos;
  for (std::size_t i = 0; i < listed && i < config.max_repos; ++i) repos.push_back(repo_lite_from_json(listing[i]));
  // The list counts as capped as soon as it reaches the cap: with a cap of 30, a listing of 30 or
  // of 45 sets the flag, one of 29 does not.
  return profile_user(login, std::move(repos), config.max_repos <= listed, config, anchors);
}

void profile_logins(const std::vector<std::string>& logins, ScreenRun& run, const CalendarAnchors& anchors) {
  for (std::size_t i = 0; i < logins.size(); ++i) {
    const auto listing = repository_listing(logins[i], run.config.max_repos);
    // A rate limit would likely fail the remaining logins too, so the loop stops and keeps what it
    // has; `i` is then the number profiled. Another failure costs only that login, which stays in
    // the result with an empty repository list.
    if (!listing && common::text::to_lower(listing.error()).find("rate limit") != std::string::npos) {
      run.meta.rate_limited = true;
      run.meta.note = fmt::format(
          "GitHub rate limit hit after {} of {} stargazers \u2014 retry later or set max_stargazers", i, logins.size());
      break;
    }
    run.profiles.push_back(listing ? profile_of(logins[i], *listing, run.config, anchors)
                                   : profile_user(logins[i], {}, false, run.config, anchors));
  }
  run.meta.api_calls += run.profiles.size();
  // meta.total is the count before the cut in run_screen, so 200 profiles from 500 logins get the
  // cap note. After a rate limit the earlier note must stand.
  if (!run.meta.rate_limited && run.profiles.size() < run.meta.total) {
    run.meta.note = fmt::format("screened {} most-recent of {} stargazers (max_stargazers cap)", run.profiles.size(),
                                run.meta.total);
  }
}

void add_adopters(std::string_view name, ScreenRun& run) {
  run.meta.api_calls += kSearchRequests;
  std::set<std::string> logins;
  // Logins are lowered for the search and again for the lookup below, so differing capitals still
  // find their evidence.
  for (const auto& profile : run.profiles) logins.insert(common::text::to_lower(profile.login));
  const auto evidence = detail::find_adopters(name, logins);
  for (auto& profile : run.profiles) {
    const auto found = evidence.find(common::text::to_lower(profile.login));
    if (found == evidence.end()) continue;
    profile.adopter = true;
    profile.adopter_evidence = found->second;
  }
}

void enrich(std::string_view name, ScreenRun& run) {
  // Only a repository seed sets a name; explicit logins come with no project whose adopters could
  // be searched.
  if (!name.empty()) add_adopters(name, run);
  const auto flagged = detail::flagged_profiles(run.profiles);
  detail::add_followers(run.profiles, detail::follower_lookups(run.profiles, flagged), run.meta.api_calls);
  detail::add_activity(run.profiles, flagged, run.meta.api_calls);
  // Reads the run's configuration, not the caller's, so a derived stack counts here too.
  if (!run.config.stack.empty()) detail::add_colocation(run.profiles, run.config.stack, run.meta.api_calls);
}

}  // namespace

std::expected<ScreenRun, std::string> run_screen(const Seed& seed, const ScreenConfig& config,
                                                 const CalendarAnchors& anchors) {
  ScreenRun run{.profiles = {}, .meta = {}, .config = config};
  std::vector<std::string> logins;
  std::string name;
  if (const auto* repo = std::get_if<RepoSeed>(&seed)) {
    run.meta.source = "stargazers";
    // Checked before any request, so that a malformed name reaches no address.
    if (auto valid = github::validate_repo(repo->repo); !valid) return std::unexpected(std::move(valid.error()));
    if (config.keywords.empty() || config.stack.empty()) derive(repo->repo, run);
    name = repo->repo.substr(repo->repo.rfind('/') + 1);
    auto listed = list_stargazers(repo->repo, run.meta);
    if (!listed) return std::unexpected(std::move(listed.error()));
    logins = std::move(*listed);
  } else {
    run.meta.source = "users";
    logins = std::get<UsersSeed>(seed).logins;
    run.meta.total = logins.size();
  }
  // The cut comes after meta.total was set, so the note can still give the full number. A cap of 0
  // leaves no logins and the run ends without profiles.
  if (config.max_stargazers && *config.max_stargazers < logins.size()) logins.resize(*config.max_stargazers);
  profile_logins(logins, run, anchors);
  enrich(name, run);
  // Popularity reads the followers that enrich adds, so this has to come after it.
  normalize_scores(run.profiles);
  return run;
}

}  // namespace vireo::screening
