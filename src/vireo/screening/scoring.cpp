/*
 * Turns a person's repositories into figures, a cohort and four percentile ranks. profile_user
 * settles what one person's data can tell: it separates originals from forks, then fills
 * portfolio, cohort, keyword relevance and stack counts. normalize_scores needs the whole group
 * and runs afterwards, turning raw values into ranks through percentile_ranks. repo_quality stands
 * apart and rates a single repository against the calendar anchors.
 */
#include "vireo/screening/scoring.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <compare>
#include <limits>
#include <map>
#include <numeric>
#include <ranges>

#include "common/text/unicode.hpp"
#include "common/text/utf8.hpp"
#include "vireo/screening/detail/ascii_case.hpp"

namespace vireo::screening {
namespace {

// Points per keyword and place; one keyword found in all four places scores 3 + 3 + 2 + 1 = 9.
constexpr std::uint32_t kNameHit = 3;
constexpr std::uint32_t kTopicHit = 3;
constexpr std::uint32_t kDescriptionHit = 2;
constexpr std::uint32_t kLanguageHit = 1;
constexpr std::size_t kTopLanguages = 3;
constexpr std::uint64_t kFlagshipStars = 10;
constexpr std::uint64_t kStandoutStars = 25;
constexpr std::uint64_t kStandoutRatio = 3;
constexpr std::uint64_t kNotableStars = 50;
constexpr std::uint64_t kEstablishedMaxStars = 500;
constexpr std::size_t kProlificOriginals = 5;
constexpr std::uint64_t kConsumerMaxStars = 5;
constexpr double kQualityStarCap = 3.0;

// A word matches a keyword when it is the keyword or the keyword plus one "s".
bool matches(const std::set<std::string>& words, const std::string& keyword) {
  // Words are lowercase runs of letters and digits, so a keyword must have that form to be found
  // here: "c++" can match only through the language comparison in repo_relevance. The plural works
  // one way: "parser" finds "parsers", but "parsers" does not find "parser".
  return words.contains(keyword) || words.contains(keyword + "s");
}

std::set<std::string> topic_words(const std::vector<std::string>& topics) {
  std::set<std::string> words;
  for (const auto& topic : topics) words.merge(tokenize(topic));
  return words;
}

std::vector<const RepoLite*> originals_of(const std::vector<RepoLite>& repos) {
  std::vector<const RepoLite*> originals;
  for (const auto& repo : repos) {
    if (!repo.fork) originals.push_back(&repo);
  }
  return originals;
}

std::vector<std::string> top_languages_of(const std::vector<const RepoLite*>& originals) {
  std::map<std::string, std::size_t> counts;
  for (const auto* repo : originals) {
    if (repo->language) ++counts[*repo->language];
  }
  std::vector<std::pair<std::string, std::size_t>> ranked(counts.begin(), counts.end());
  // The map yields names in byte order and the stable sort keeps that order among equal counts:
  // Rust 3, Go 2, C 2 gives Rust, C, Go.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> names;
  for (std::size_t i = 0; i < ranked.size() && i < kTopLanguages; ++i) names.push_back(ranked[i].first);
  return names;
}

std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  // The division detects overflow before it happens. A product that is too large stays at the
  // maximum instead of wrapping to a small number that would pass the standout test.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// The portfolio figures: counts, stars, latest push, languages and flagship.
void fill_portfolio(UserProfile& profile, const std::vector<const RepoLite*>& by_stars,
                    const std::vector<const RepoLite*>& originals) {
  profile.total_repos = profile.repos.size();
  profile.originals = originals.size();
  profile.forks = profile.total_repos - profile.originals;
  for (const auto* repo : originals) {
    profile.max_stars = std::max(profile.max_stars, repo->stargazers_count);
    profile.total_stars += repo->stargazers_count;
  }
  // Forks count here, unlike in the stars and languages. The later date is the larger text, and an
  // empty one loses to any date.
  for (const auto& repo : profile.repos) profile.latest_push = std::max(profile.latest_push, repo.pushed_at);
  profile.top_languages = top_languages_of(originals);
  if (!by_stars.empty() && by_stars.front()->stargazers_count >= kFlagshipStars) profile.flagship = *by_stars.front();
}

bool is_standout(const UserProfile& profile, const std::vector<const RepoLite*>& by_stars) {
  if (!profile.flagship || profile.flagship->stargazers_count < kStandoutStars) return false;
  const std::uint64_t runner_up = by_stars.size() > 1 ? by_stars[1]->stargazers_count : 0;
  // A runner-up of 10 stars asks for 30: a flagship of 30 passes, 29 does not. With no runner-up,
  // the 25 stars tested above are enough.
  return profile.flagship->stargazers_count >= saturating_product(kStandoutRatio, runner_up);
}

Archetype archetype_of(const UserProfile& profile, bool standout, std::size_t notable,
                       const CalendarAnchors& anchors) {
  // The first match decides, so the order of these tests matters: someone with 600 stars and no
  // push for years stays established. A missing push date is not taken for dormancy.
  if (profile.total_repos == 0) return Archetype::kConsumers;
  if (profile.max_stars >= kEstablishedMaxStars || notable >= 2) return Archetype::kEstablished;
  if (standout) return Archetype::kSingle;
  if (!profile.latest_push.empty() && profile.latest_push < anchors.dormant_before) return Archetype::kDormant;
  if (profile.originals > kProlificOriginals) return Archetype::kProlific;
  // Below 5 stars, 3 originals and 4 forks make a consumer, while 3 and 3 fall through to casual.
  if (profile.max_stars < kConsumerMaxStars && profile.originals < profile.forks) return Archetype::kConsumers;
  return Archetype::kCasual;
}

struct ScoredRepo {
  const RepoLite* repo;
  RepoRelevance relevance;
};

void fill_relevance(UserProfile& profile, const std::vector<const RepoLite*>& originals,
                    const std::vector<std::string>& keywords) {
  std::vector<ScoredRepo> scored;
  for (const auto* repo : originals) {
    RepoRelevance relevance = repo_relevance(*repo, keywords);
    if (relevance.score > 0) scored.push_back({repo, std::move(relevance)});
  }
  // Breadth beats score: two keywords at 4 points come before one keyword at 9. Stars only settle
  // ties, and full ties keep the listing order.
  std::stable_sort(scored.begin(), scored.end(), [](const ScoredRepo& a, const ScoredRepo& b) {
    const auto ka = std::tuple(a.relevance.matched_keywords.size(), a.relevance.score, a.repo->stargazers_count);
    const auto kb = std::tuple(b.relevance.matched_keywords.size(), b.relevance.score, b.repo->stargazers_count);
    return ka > kb;
  });
  for (const auto& entry : scored) profile.relevant_repos.push_back(*entry.repo);
  if (scored.empty()) return;
  // The person's relevance is that of the best repository, not a sum, so many weak matches do not
  // add up.
  profile.relevance = scored.front().relevance.score;
  profile.matched_keywords = scored.front().relevance.matched_keywords;
  profile.multi_keyword = profile.matched_keywords.size() >= 2;
}

void fill_stack(UserProfile& profile, const std::vector<const RepoLite*>& originals,
                const std::vector<std::string>& stack) {
  for (const auto& entry : stack) {
    const auto count = std::ranges::count_if(
        originals, [&](const RepoLite* repo) { return repo->language && detail::equal_ignoring_ascii_case(*repo->language, entry); });
    profile.stack_counts.emplace_back(entry, static_cast<std::size_t>(count));
  }
  // all_of is true for an empty list, so without the first test a screen without a stack would
  // match everyone.
  profile.stack_match = !stack.empty() && std::ranges::all_of(profile.stack_counts, [](const auto& c) { return c.second > 0; });
}

// A decimal piece of a date, 0 when it is missing or not a number.
double date_piece(std::string_view piece) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // from_chars stops at the first character that is not a digit; the end test makes "5x" give 0
  // rather than 5.
  if (error != std::errc() || end != piece.data() + piece.size()) return 0.0;
  return static_cast<double>(value);
}

double recency_raw(std::string_view date) {
  // 372 is 12 * 31, so a later date gives the larger number: 2024-12-31 gives 753331 and
  // 2025-01-01 gives 753332. The numbers serve for ordering, not for counting days.
  constexpr std::array<double, 3> kWeights{372.0, 31.0, 1.0};
  double total = 0.0;
  std::size_t index = 0;
  for (const auto piece : date | std::views::split('-')) {
    if (index == kWeights.size()) break;
    total += kWeights[index++] * date_piece(std::string_view(piece.begin(), piece.end()));
  }
  return total;
}

double effort_raw(const UserProfile& profile) {
  std::uint64_t size = 0;
  for (const auto& repo : profile.repos) {
    if (!repo.fork) size += repo.size;
  }
  const double size_term = size == 0 ? 0.0 : std::log(static_cast<double>(size) + 1.0);
  // Four originals with a summed size of 1000 give 4 + ln(1001), about 10.9.
  return static_cast<double>(profile.originals) + size_term;
}

double popularity_raw(const UserProfile& profile) {
  // The 1 keeps the logarithm defined: no followers and no stars give ln(1) = 0.
  const std::uint64_t sum = profile.followers.value_or(0) + profile.total_stars + 1;
  return std::log(static_cast<double>(sum));
}

void store_ranks(std::vector<UserProfile>& profiles, double UserProfile::*field, double (*raw)(const UserProfile&)) {
  std::vector<double> values;
  values.reserve(profiles.size());
  for (const auto& profile : profiles) values.push_back(raw(profile));
  const std::vector<double> ranks = percentile_ranks(values);
  for (std::size_t i = 0; i < profiles.size(); ++i) profiles[i].*field = ranks[i];
}

double push_term(std::string_view pushed_at, const CalendarAnchors& anchors) {
  // Only year and month are compared, newest window first. An empty date sorts before a non-empty
  // anchor and ends at -2.
  const std::string_view month = pushed_at.substr(0, 7);
  if (month >= anchors.fresh_window) return 2.0;
  if (month >= anchors.recent_window) return 1.0;
  if (month >= anchors.old_window) return 0.0;
  return -2.0;
}

}  // namespace

std::set<std::string> tokenize(std::string_view text) {
  std::set<std::string> words;
  std::string word;
  for (const char32_t c : common::text::to_code_points(common::text::to_lower(text))) {
    if (common::text::is_alphanumeric(c)) {
      common::text::append_utf8(word, c);
    } else if (!word.empty()) {
      words.insert(std::move(word));
      // A moved-from string has no guaranteed content, and insert may leave a duplicate unmoved,
      // so the word is emptied explicitly.
      word.clear();
    }
  }
  // A word that runs to the end of the text has no separator to close it: "Fast-JSON parser2"
  // gives fast, json and parser2.
  if (!word.empty()) words.insert(std::move(word));
  return words;
}

RepoRelevance repo_relevance(const RepoLite& repo, const std::vector<std::string>& keywords) {
  const std::set<std::string> name = tokenize(repo.name);
  const std::set<std::string> description = repo.description ? tokenize(*repo.description) : std::set<std::string>{};
  const std::set<std::string> topics = topic_words(repo.topics);
  const std::string language = repo.language ? common::text::to_lower(*repo.language) : std::string();
  RepoRelevance result;
  for (const auto& keyword : keywords) {
    std::uint32_t score = 0;
    if (matches(name, keyword)) score += kNameHit;
    if (matches(topics, keyword)) score += kTopicHit;
    if (matches(description, keyword)) score += kDescriptionHit;
    if (keyword == language) score += kLanguageHit;
    if (score == 0) continue;
    // Scores add up over the keywords. With "json" alone, the name "json-tools" and the
    // description "A JSON parser" give 3 + 2 = 5.
    result.score += score;
    result.matched_keywords.push_back(keyword);
  }
  return result;
}

UserProfile profile_user(std::string login, std::vector<RepoLite> repos, bool repos_capped,
                         const ScreenConfig& config, const CalendarAnchors& anchors) {
  UserProfile profile;
  profile.login = std::move(login);
  profile.repos = std::move(repos);
  profile.repos_capped = repos_capped;
  // Taken from profile.repos because `repos` was moved from above. The pointers refer into that
  // vector, so it must not change while they are in use.
  const std::vector<const RepoLite*> originals = originals_of(profile.repos);
  std::vector<const RepoLite*> by_stars = originals;
  std::stable_sort(by_stars.begin(), by_stars.end(),
                   [](const RepoLite* a, const RepoLite* b) { return a->stargazers_count > b->stargazers_count; });
  fill_portfolio(profile, by_stars, originals);
  const auto notable = static_cast<std::size_t>(
      std::ranges::count_if(originals, [](const RepoLite* repo) { return repo->stargazers_count >= kNotableStars; }));
  // Both calls read the totals and the flagship, so fill_portfolio has to come first.
  profile.archetype = archetype_of(profile, is_standout(profile, by_stars), notable, anchors);
  fill_relevance(profile, originals, config.keywords);
  fill_stack(profile, originals, config.stack);
  return profile;
}

void normalize_scores(std::vector<UserProfile>& profiles) {
  if (profiles.empty()) return;
  // Ranks compare only the people in this vector, so a change to one person calls for all four
  // again.
  store_ranks(profiles, &UserProfile::relatedness_pct, [](const UserProfile& p) { return static_cast<double>(p.relevance); });
  store_ranks(profiles, &UserProfile::popularity_pct, popularity_raw);
  store_ranks(profiles, &UserProfile::effort_pct, effort_raw);
  store_ranks(profiles, &UserProfile::recency_pct, [](const UserProfile& p) { return recency_raw(p.latest_push); });
}

std::vector<double> percentile_ranks(const std::vector<double>& values) {
  const std::size_t n = values.size();
  // A lone value ranks 1.0; without this case n - 1 would be a zero divisor. An empty input skips
  // the loops and gives an empty result.
  if (n == 1) return {1.0};
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return std::strong_order(values[a], values[b]) < 0; });
  std::vector<double> ranks(n, 0.0);
  for (std::size_t i = 0; i < n;) {
    // Positions i to j hold equal values and share their mean position, scaled to 0..1: 10, 20,
    // 20, 30 give 0, 0.5, 0.5, 1.
    std::size_t j = i;
    while (j + 1 < n && values[order[j + 1]] == values[order[i]]) ++j;
    const double rank = static_cast<double>(i + j) / 2.0 / static_cast<double>(n - 1);
    for (std::size_t k = i; k <= j; ++k) ranks[order[k]] = rank;
    i = j + 1;
  }
  return ranks;
}

double repo_quality(const RepoLite& repo, const CalendarAnchors& anchors) {
  // ln(stars + 1) reaches the cap at 20 stars, so more add nothing. With the terms below, the
  // result lies between -4 and 7.
  double quality = std::min(std::log(static_cast<double>(repo.stargazers_count) + 1.0), kQualityStarCap);
  quality += push_term(repo.pushed_at, anchors);
  if (repo.description) quality += 1.0;
  if (!repo.topics.empty()) quality += 1.0;
  if (repo.archived) quality -= 2.0;
  return quality;
}

}  // namespace vireo::screening
