/*
 * Renders the same profiles through several rankings, each a text section with its own filter,
 * order and length limit. lenses builds the relevance list once and shares it between the keyword
 * and stack sections, since the stack section leaves out logins found near its top. Sections work
 * on pointers into the profile vector, which stays unchanged during the call. Sorts are stable, so
 * ties keep screening order, and most sections return an empty string when nothing qualifies,
 * which removes their heading too.
 */
#include "vireo/screening/detail/lenses.hpp"

#include <algorithm>
#include <compare>
#include <numeric>
#include <set>
#include <tuple>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vireo/screening/detail/first_items.hpp"
#include "vireo/screening/render.hpp"
#include "vireo/screening/scoring.hpp"

namespace vireo::screening::detail {
namespace {

using Profiles = std::vector<const UserProfile*>;

constexpr std::size_t kAboutDescription = 85;
constexpr std::size_t kAboutTopics = 5;
constexpr std::size_t kWeakShown = 10;
// Reaching either this or the follower threshold is enough for the notable list.
constexpr std::uint64_t kNotableStars = 50;
constexpr std::uint64_t kNotableFollowers = 200;
constexpr std::size_t kNotableShown = 6;
constexpr double kQualityFloor = 3.5;
constexpr std::size_t kQualityShown = 5;
constexpr std::size_t kQualityTopics = 3;
constexpr std::size_t kStackShownLogins = 20;
constexpr std::size_t kStackShown = 8;
// How code in two languages of one stack is usually combined in one project.
constexpr const char* kCombineStyle = "(native bindings / FFI)";

std::size_t most_relevant_limit(Scale scale) {
  // There is no default case, so a compiler can warn when a new scale is not handled. The 0 after
  // the switch serves only values outside the listed ones.
  switch (scale) {
    case Scale::kSmall:
    case Scale::kMedium: return 12;
    case Scale::kLarge: return 8;
    case Scale::kExtreme: return 5;
  }
  return 0;
}

std::string more_line(std::size_t total, std::size_t shown) {
  // The comparison also guards the unsigned subtraction, which would wrap if fewer existed than
  // the limit: 15 of 12 gives "+3 more", 7 of 12 gives nothing.
  return total > shown ? fmt::format("  …+{} more\n", total - shown) : "";
}

Profiles relevant_list(const std::vector<UserProfile>& profiles) {
  Profiles list;
  for (const auto& profile : profiles) {
    if (profile.multi_keyword) list.push_back(&profile);
  }
  std::stable_sort(list.begin(), list.end(), [](const UserProfile* a, const UserProfile* b) {
    // More matched keywords win, then the stars of the first relevant repository, then relevance:
    // 3 keywords with 2 stars rank above 2 keywords with 900. A multi_keyword profile must have at
    // least one relevant repository, because front() on an empty vector is undefined.
    return std::tuple(a->matched_keywords.size(), a->relevant_repos.front().stargazers_count, a->relevance) >
           std::tuple(b->matched_keywords.size(), b->relevant_repos.front().stargazers_count, b->relevance);
  });
  return list;
}

std::string about(const RepoLite& repo) {
  // A description takes precedence; topics stand in only when there is none.
  if (repo.description) return fmt::format("\"{}\"", trunc(*repo.description, kAboutDescription));
  if (!repo.topics.empty()) return fmt::format("topics:[{}]", fmt::join(first_items(repo.topics, kAboutTopics), ","));
  return "(no description)";
}

std::string relevant_line(const UserProfile& profile) {
  // Takes the first relevant repository, the one whose stars relevant_list ranked by, so the line
  // shows the figure behind its position.
  const RepoLite& repo = profile.relevant_repos.front();
  return fmt::format("  • {}kw  {}/{} {}★ [{}] active {} — {} · matched: {}{}{}\n", profile.matched_keywords.size(),
                     profile.login, repo.name, repo.stargazers_count, repo.language.value_or("—"), repo.pushed_at,
                     about(repo), fmt::join(profile.matched_keywords, ","), followers_tag(profile),
                     contrib_tag(profile.active_elsewhere));
}

// The heading is written even for an empty list, as "(0 devs)", so a keyword search without strong
// matches still says so.
std::string most_relevant(const Profiles& relevant, const ScreenConfig& config, Scale scale) {
  std::string text = fmt::format(
      "\n★ MOST RELEVANT — on-domain repo per dev (≥2 keyword hits), ranked by `Nkw` then traction · keys=[{}] ({} "
      "devs):\n",
      fmt::join(config.keywords, ","), relevant.size());
  const std::size_t limit = most_relevant_limit(scale);
  for (std::size_t i = 0; i < std::min(limit, relevant.size()); ++i) text += relevant_line(*relevant[i]);
  // The limit can be passed as the number shown, because a list shorter than it yields no
  // remainder line.
  return text + more_line(relevant.size(), limit);
}

std::string weak_matches(const std::vector<UserProfile>& profiles) {
  std::vector<std::string> entries;
  for (const auto& profile : profiles) {
    // Multi-keyword profiles belong to the list above, and a profile without a relevant repository
    // has no name to print.
    if (profile.multi_keyword || profile.relevant_repos.empty()) continue;
    entries.push_back(fmt::format("{}/{}({})", profile.login, profile.relevant_repos.front().name,
                                  fmt::join(profile.matched_keywords, "/")));
  }
  if (entries.empty()) return "";
  // The number in brackets counts every entry, while the text names the first 10 in screening
  // order and ends with an ellipsis if there are more.
  return fmt::format("  ~ weak 1-keyword matches ({}): {}{}\n", entries.size(),
                     fmt::join(first_items(entries, kWeakShown), ", "), entries.size() > kWeakShown ? ", …" : "");
}

std::string notable_line(const UserProfile& profile) {
  // The top repository can be null; the text after "top:" is then left empty.
  const RepoLite* top = top_starred_repo(profile);
  return fmt::format("  • {}{} — {}★ total · top: {}{}\n", profile.login, followers_tag(profile), profile.total_stars,
                     top == nullptr ? std::string() : fmt::format("{} {}★", top->name, top->stargazers_count),
                     is_legend(profile) ? " ⟵ LEGEND" : "");
}

std::string notable(const std::vector<UserProfile>& profiles) {
  Profiles candidates;
  for (const auto& profile : profiles) {
    // Followers that were never looked up, or whose lookup failed, count as 0, so such a profile
    // qualifies by stars alone.
    if (profile.max_stars >= kNotableStars || profile.followers.value_or(0) >= kNotableFollowers) {
      candidates.push_back(&profile);
    }
  }
  if (candidates.empty()) return "";
  std::stable_sort(candidates.begin(), candidates.end(), [](const UserProfile* a, const UserProfile* b) {
    // Followers lead the order, so 300 followers with 10 stars rank above an unknown follower
    // count with 5000 stars.
    return std::tuple(a->followers.value_or(0), a->max_stars, a->total_stars) >
           std::tuple(b->followers.value_or(0), b->max_stars, b->total_stars);
  });
  std::string text = "\n🏆 NOTABLE — biggest reach/traction (popularity lens):\n";
  for (std::size_t i = 0; i < std::min(kNotableShown, candidates.size()); ++i) text += notable_line(*candidates[i]);
  return text;
}

// Carries a score with the profile and repository it belongs to, so that ranking and printing need
// no second scoring. Both pointers refer into the caller's profiles.
struct BestKept {
  const UserProfile* profile;
  const RepoLite* repo;  // null when the profile has no original
  double quality;
};

// The original with the highest quality, the later one of equals.
BestKept best_kept(const UserProfile& profile, const CalendarAnchors& anchors) {
  BestKept best{&profile, nullptr, 0.0};
  for (const auto& repo : profile.repos) {
    if (repo.fork) continue;
    const double quality = repo_quality(repo, anchors);
    // The null test accepts the first original whatever its score, even a negative one, so the
    // initial 0.0 never acts as a threshold. With >= a later equal replaces an earlier one: scores
    // 3, 5, 5 choose the third. std::strong_order gives doubles a total order, NaN included.
    if (best.repo == nullptr || std::strong_order(quality, best.quality) >= 0) best = {&profile, &repo, quality};
  }
  return best;
}

std::string quality_line(const BestKept& best) {
  // Needs a repository; the filter in `quality` drops the entries without one before they get
  // here.
  const RepoLite& repo = *best.repo;
  const std::string topics =
      repo.topics.empty() ? std::string() : fmt::format(" [{}]", fmt::join(first_items(repo.topics, kQualityTopics), ","));
  return fmt::format("  • {} — {} {}★ ({}) active {}{}\n", best.profile->login, repo.name, repo.stargazers_count,
                     repo.language.value_or("—"), repo.pushed_at, topics);
}

std::string quality(const std::vector<UserProfile>& profiles, const CalendarAnchors& anchors) {
  std::vector<BestKept> candidates;
  for (const auto& profile : profiles) {
    const BestKept best = best_kept(profile, anchors);
    // The null test must come first: a profile with only forks has no repository to print. A score
    // of exactly 3.5 qualifies.
    if (best.repo != nullptr && best.quality >= kQualityFloor) candidates.push_back(best);
  }
  if (candidates.empty()) return "";
  std::stable_sort(candidates.begin(), candidates.end(), [](const BestKept& a, const BestKept& b) {
    // The same total order as in best_kept keeps this a valid sort predicate for every double.
    return std::strong_order(a.quality, b.quality) > 0;
  });
  std::string text = "\n✦ QUALITY — best-kept projects (maintained + topic-tagged + active):\n";
  for (std::size_t i = 0; i < std::min(kQualityShown, candidates.size()); ++i) text += quality_line(candidates[i]);
  return text;
}

std::size_t in_stack(const UserProfile& profile) {
  return std::accumulate(profile.stack_counts.begin(), profile.stack_counts.end(), std::size_t{0},
                         [](std::size_t sum, const auto& entry) { return sum + entry.second; });
}

std::string combine_text(const UserProfile& profile) {
  // Three cases are kept apart: no value means there is no probe result and prints nothing, 0 says
  // that none combine both, and a positive number is shown with the combining style.
  if (!profile.colocation) return "";
  if (*profile.colocation == 0) return " · none combine both";
  return fmt::format(" · {} combine both {}", *profile.colocation, kCombineStyle);
}

std::string stack_line(const UserProfile& profile) {
  std::vector<std::string> counts;
  // Counts of 3 for Rust and 2 for C print as "3 Rust + 2 C", followed by "(5 in-stack" and the
  // number of originals.
  for (const auto& [language, count] : profile.stack_counts) counts.push_back(fmt::format("{} {}", count, language));
  return fmt::format("  • {} — {} ({} in-stack of {} repos){}{}{}\n", profile.login, fmt::join(counts, " + "),
                     in_stack(profile), profile.originals, combine_text(profile), followers_tag(profile),
                     contrib_tag(profile.active_elsewhere));
}

std::string stack_match(const std::vector<UserProfile>& profiles, const Profiles& relevant, const ScreenConfig& config) {
  std::set<std::string> shown;
  for (std::size_t i = 0; i < std::min(kStackShownLogins, relevant.size()); ++i) shown.insert(relevant[i]->login);
  Profiles members;
  for (const auto& profile : profiles) {
    if (profile.stack_match && !shown.contains(profile.login)) members.push_back(&profile);
  }
  if (members.empty()) return "";
  std::stable_sort(members.begin(), members.end(), [](const UserProfile* a, const UserProfile* b) {
    // Depth in the stack decides first and total stars only break ties, so 6 matching repositories
    // with 1 star rank above 5 with 1000.
    return std::tuple(in_stack(*a), a->total_stars) > std::tuple(in_stack(*b), b->total_stars);
  });
  std::string text = fmt::format(
      "\n⚙ STACK MATCH — builds in your stack ({}), ranked by depth · drill to confirm ({} devs):\n",
      fmt::join(config.stack, "+"), members.size());
  for (std::size_t i = 0; i < std::min(kStackShown, members.size()); ++i) text += stack_line(*members[i]);
  return text + more_line(members.size(), kStackShown);
}

}  // namespace

std::string lenses(const std::vector<UserProfile>& profiles, const ScreenConfig& config, Scale scale,
                   const CalendarAnchors& anchors) {
  // Built even without configured keywords, because stack_match needs it as well.
  const Profiles relevant = relevant_list(profiles);
  std::string text;
  // Without keywords neither the strong nor the weak matches appear, not even their heading; an
  // empty stack likewise drops the stack section below. The two lenses between them do not depend
  // on the configuration.
  if (!config.keywords.empty()) text += most_relevant(relevant, config, scale) + weak_matches(profiles);
  text += notable(profiles);
  text += quality(profiles, anchors);
  if (!config.stack.empty()) text += stack_match(profiles, relevant, config);
  return text;
}

}  // namespace vireo::screening::detail
