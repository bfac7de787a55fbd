/*
 * Scores a cached screen again under a merged configuration and renders its overview. Each person
 * is profiled afresh from the cached repositories and the findings that need requests are carried
 * over. Only then are percentiles computed, since they depend on everyone's new values.
 */
#include "vireo/screening/rerank.hpp"

#include <vector>

#include "vireo/screening/overview.hpp"
#include "vireo/screening/scoring.hpp"

namespace vireo::screening {
namespace {

UserProfile reprofiled(const UserProfile& cached, const ScreenConfig& config, const CalendarAnchors& anchors) {
  UserProfile fresh = profile_user(cached.login, cached.repos, cached.repos_capped, config, anchors);
  // profile_user leaves these fields at their defaults. Followers must be back before
  // normalize_scores, which reads them for popularity.
  fresh.followers = cached.followers;
  fresh.colocation = cached.colocation;
  fresh.active_elsewhere = cached.active_elsewhere;
  fresh.adopter_evidence = cached.adopter_evidence;
  fresh.adopter = cached.adopter;
  return fresh;
}

}  // namespace

ScreenConfig rerank_config(const ScreenConfig& screen, const ScreenConfig& call) {
  // The repository cap comes from the call alone, yet profiling uses the cached repositories
  // whole, so a higher cap brings in no more of them.
  return ScreenConfig{.max_stargazers = call.max_stargazers ? call.max_stargazers : screen.max_stargazers,
                      .keywords = call.keywords.empty() ? screen.keywords : call.keywords,
                      .stack = call.stack.empty() ? screen.stack : call.stack,
                      .max_repos = call.max_repos};
}

std::string rerank_overview(std::string_view key, const CachedScreen& screen, const ScreenConfig& call,
                            const std::optional<Selection>& selection, const CalendarAnchors& anchors) {
  const ScreenConfig config = rerank_config(screen.config, call);
  std::vector<UserProfile> profiles;
  profiles.reserve(screen.profiles.size());
  for (const auto& cached : screen.profiles) profiles.push_back(reprofiled(cached, config, anchors));
  normalize_scores(profiles);
  return build_overview(key, profiles, screen.meta, config, selection, anchors);
}

}  // namespace vireo::screening
