#include "vireo/screening/selection_view.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

#include <fmt/format.h>

#include "vireo/screening/render.hpp"

namespace vireo::screening {
namespace {

constexpr std::size_t kFeaturedDescription = 50;

bool passes(const UserProfile& profile, const Selection& selection) {
  if (selection.min_keywords && profile.matched_keywords.size() < *selection.min_keywords) return false;
  if (selection.active_since && profile.latest_push < *selection.active_since) return false;
  if (selection.adopters_only && !profile.adopter) return false;
  return !selection.stack_only || profile.stack_match;
}

double score_on(const UserProfile& profile, RankAxis axis) {
  switch (axis) {
    case RankAxis::kRelatedness: return profile.relatedness_pct;
    case RankAxis::kPopularity: return profile.popularity_pct;
    case RankAxis::kEffort: return profile.effort_pct;
    case RankAxis::kRecency: return profile.recency_pct;
  }
  return 0.0;
}

// Halves go to the even neighbour under the default rounding mode.
long long percent(double pct) { return std::llrint(std::nearbyint(pct * 100.0)); }

const RepoLite* featured_repo(const UserProfile& profile) {
  if (!profile.relevant_repos.empty()) return &profile.relevant_repos.front();
  if (profile.flagship) return &*profile.flagship;
  return top_starred_repo(profile);
}

std::string tags(const UserProfile& profile) {
  std::string text;
  if (profile.adopter) text += " ✅adopter";
  if (is_legend(profile)) text += " 🏆legend";
  if (profile.stack_match) text += " ⚙stack";
  return text;
}

std::string entry_line(const UserProfile& profile) {
  const RepoLite* repo = featured_repo(profile);
  const std::string featured =
      repo == nullptr ? std::string()
                      : fmt::format("{} {}★ \"{}\"", repo->name, repo->stargazers_count,
                                    repo->description ? trunc(*repo->description, kFeaturedDescription) : "");
  return fmt::format("  • {} [rel {} pop {} eff {} rec {}]{}{} · {}\n", profile.login, percent(profile.relatedness_pct),
                     percent(profile.popularity_pct), percent(profile.effort_pct), percent(profile.recency_pct),
                     followers_tag(profile), tags(profile), featured);
}

std::string empty_pool(std::size_t screened, const Selection& selection) {
  return fmt::format(
      "\n▶ {} — 0 of {} people passed the filter. Loosen it (lower min_keywords, earlier active_since, drop "
      "adopters_only/stack_only).\n  (matched filter: 0)\n",
      selection.label, screened);
}

}  // namespace

std::string select(const std::vector<UserProfile>& profiles, const Selection& selection) {
  std::vector<const UserProfile*> pool;
  for (const auto& profile : profiles) {
    if (passes(profile, selection)) pool.push_back(&profile);
  }
  if (pool.empty()) return empty_pool(profiles.size(), selection);
  std::stable_sort(pool.begin(), pool.end(), [&](const UserProfile* a, const UserProfile* b) {
    return std::strong_order(score_on(*a, selection.rank_by), score_on(*b, selection.rank_by)) > 0;
  });
  const std::size_t shown = std::clamp<std::size_t>(selection.top, 1, pool.size());
  std::string text = fmt::format(
      "\n▶ {} (top {}) — scores are 0–100 percentile ranks *within this set*, so they're relative, not comparable "
      "across calls:\n",
      selection.label, selection.top);
  for (std::size_t i = 0; i < shown; ++i) text += entry_line(*pool[i]);
  return text;
}

}  // namespace vireo::screening
