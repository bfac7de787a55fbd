#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vireo/screening/calendar.hpp"
#include "vireo/screening/records.hpp"

// Scoring of screened people: keyword relevance, the portfolio figures and cohort of one
// person, and the four percentile axes of a whole screen. Pure functions.
namespace vireo::screening {

// The distinct lowercase alphanumeric words of `text`, in byte order.
std::set<std::string> tokenize(std::string_view text);

struct RepoRelevance {
  std::uint32_t score = 0;                    // 0: not relevant
  std::vector<std::string> matched_keywords;  // in keyword-list order, once per entry
};
// How well one original repository hits the keywords: name +3, topics +3, description +2,
// language +1 per keyword entry.
RepoRelevance repo_relevance(const RepoLite& repo, const std::vector<std::string>& keywords);

// A new profile of `login` from its repositories, reading the keywords and stack of `config`;
// the enrichment fields and percentiles stay at their defaults.
UserProfile profile_user(std::string login, std::vector<RepoLite> repos, bool repos_capped,
                         const ScreenConfig& config, const CalendarAnchors& anchors);

// Fills the four percentile fields of every profile, ranked among all of them.
void normalize_scores(std::vector<UserProfile>& profiles);

// The rank of each value in [0, 1]; tied values share the mean of their places.
std::vector<double> percentile_ranks(const std::vector<double>& values);

// How well kept a repository is, from -4 to 7.
double repo_quality(const RepoLite& repo, const CalendarAnchors& anchors);

}  // namespace vireo::screening
