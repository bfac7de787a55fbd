#include "vireo/screening/drill_down.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <optional>
#include <tuple>
#include <variant>
#include <vector>

#include "vireo/screening/detail/ascii_case.hpp"
#include "vireo/screening/probes.hpp"
#include "vireo/screening/render.hpp"

namespace vireo::screening {
namespace {

constexpr std::string_view kUsersPrefix = "users:";
constexpr std::string_view kCohortPrefix = "cohort:";
constexpr std::string_view kUserPrefix = "user:";
constexpr std::string_view kRepoMarker = "/repo:";
constexpr std::string_view kReadmeSuffix = "/readme";
constexpr std::size_t kShownOriginals = 30;
constexpr std::array kCohortOrder{Archetype::kEstablished, Archetype::kSingle,    Archetype::kProlific,
                                 Archetype::kCasual,      Archetype::kConsumers, Archetype::kDormant};

// A README to fetch once the store is released: both parts as the caller typed them.
struct ReadmeRequest {
  std::string login;
  std::string repo;
};
using DrillAnswer = std::variant<std::string, ReadmeRequest>;

std::string no_screen_text(std::string_view key, bool users_key) {
  const std::string call = users_key ? fmt::format("screen_stargazers(users=\"{}\")", key.substr(kUsersPrefix.size()))
                                     : fmt::format("screen_stargazers(repo=\"{}\")", key);
  return fmt::format("No screen cached for {}. Call {} first (no element_id) to build it.", key, call);
}

std::optional<Archetype> archetype_keyed(std::string_view key) {
  for (const Archetype archetype : kCohortOrder) {
    if (archetype_info(archetype).key == key) return archetype;
  }
  return std::nullopt;
}

// Every member, the most stars on one repository first, then the most stars in all.
std::string cohort_view(const std::vector<UserProfile>& profiles, Archetype archetype) {
  std::vector<const UserProfile*> members;
  for (const auto& profile : profiles) {
    if (profile.archetype == archetype) members.push_back(&profile);
  }
  std::ranges::stable_sort(members, [](const UserProfile* a, const UserProfile* b) {
    return std::tie(a->max_stars, a->total_stars) > std::tie(b->max_stars, b->total_stars);
  });
  const ArchetypeInfo& info = archetype_info(archetype);
  std::string text = fmt::format("{} ({}) — {}\n\n", info.title, members.size(), info.description);
  for (const UserProfile* member : members) text += fmt::format("  • {}\n", user_overview_line(*member));
  return text;
}

std::string cohort_drill(const std::vector<UserProfile>& profiles, std::string_view name) {
  const auto archetype = archetype_keyed(name);
  if (!archetype) {
    return fmt::format("unknown cohort '{}'. Try: established, single, prolific, casual, dormant, consumers", name);
  }
  return cohort_view(profiles, *archetype);
}

// The original repositories, the most starred first, then the latest pushed.
std::vector<const RepoLite*> originals_by_stars(const UserProfile& profile) {
  std::vector<const RepoLite*> originals;
  for (const auto& repo : profile.repos) {
    if (!repo.fork) originals.push_back(&repo);
  }
  std::ranges::stable_sort(originals, [](const RepoLite* a, const RepoLite* b) {
    return std::tie(a->stargazers_count, a->pushed_at) > std::tie(b->stargazers_count, b->pushed_at);
  });
  return originals;
}

std::string user_view(const UserProfile& profile) {
  const std::string languages =
      profile.top_languages.empty() ? std::string("—") : fmt::format("{}", fmt::join(profile.top_languages, ", "));
  std::string text = fmt::format("{} — {} · {} original repos ({} forks) · {}★ total · active {}\n"
                                 "  languages: {}\n\n",
                                 profile.login, archetype_info(profile.archetype).title, profile.originals,
                                 profile.forks, profile.total_stars, profile.latest_push, languages);
  const auto originals = originals_by_stars(profile);
  for (std::size_t i = 0; i < originals.size() && i < kShownOriginals; ++i) {
    const RepoLite& repo = *originals[i];
    const char* archived = repo.archived ? " [archived]" : "";
    text += fmt::format("  • {}{}  (pushed {})\n", repo_line(repo), archived, repo.pushed_at);
  }
  if (originals.size() > kShownOriginals) {
    text += fmt::format("  …+{} more original repos\n", originals.size() - kShownOriginals);
  }
  return text;
}

const UserProfile* profile_named(const std::vector<UserProfile>& profiles, std::string_view login) {
  const auto found = std::ranges::find_if(
      profiles, [&](const UserProfile& profile) { return detail::equal_ignoring_ascii_case(profile.login, login); });
  return found == profiles.end() ? nullptr : &*found;
}

const RepoLite* repo_named(const UserProfile& profile, std::string_view name) {
  const auto found = std::ranges::find_if(
      profile.repos, [&](const RepoLite& repo) { return detail::equal_ignoring_ascii_case(repo.name, name); });
  return found == profile.repos.end() ? nullptr : &*found;
}

// A person, or one of their repositories (forks included), or its README still to fetch.
DrillAnswer user_drill(const std::vector<UserProfile>& profiles, std::string_view path) {
  if (path.starts_with(kUserPrefix)) path.remove_prefix(kUserPrefix.size());
  const std::size_t marker = path.find(kRepoMarker);
  const std::string_view login = path.substr(0, marker);
  const UserProfile* profile = profile_named(profiles, login);
  if (profile == nullptr) return fmt::format("no such stargazer in this screen: '{}'", login);
  if (marker == std::string_view::npos) return user_view(*profile);
  std::string_view name = path.substr(marker + kRepoMarker.size());
  const bool readme = name.ends_with(kReadmeSuffix);
  if (readme) name.remove_suffix(kReadmeSuffix.size());
  const RepoLite* repo = repo_named(*profile, name);
  if (repo == nullptr) return fmt::format("{} has no repo '{}' in this screen", login, name);
  if (readme) return ReadmeRequest{std::string(login), std::string(name)};
  return render_repo(login, *repo);
}

DrillAnswer read_drill(const ScreenStore& store, std::string_view key, bool users_key, std::string_view element_id) {
  const auto entry = store.screens.find(std::string(key));
  if (entry == store.screens.end()) return no_screen_text(key, users_key);
  const std::vector<UserProfile>& profiles = entry->second.profiles;
  if (element_id.starts_with(kCohortPrefix)) return cohort_drill(profiles, element_id.substr(kCohortPrefix.size()));
  return user_drill(profiles, element_id);
}

std::string readme_reply(const ReadmeRequest& request) {
  const auto gist = fetch_readme(request.login + "/" + request.repo);
  if (!gist) return gist.error();
  return fmt::format("README — {}/{}\n\n{}", request.login, request.repo, *gist);
}

}  // namespace

std::string drill_down(ScreenStore& store, std::string_view key, bool users_key, std::string_view element_id) {
  DrillAnswer answer;
  {
    // Released before the README request, so one slow download holds up no other call.
    std::lock_guard lock(store.mutex);
    answer = read_drill(store, key, users_key, element_id);
  }
  if (auto* text = std::get_if<std::string>(&answer)) return std::move(*text);
  return readme_reply(std::get<ReadmeRequest>(answer));
}

}  // namespace vireo::screening
