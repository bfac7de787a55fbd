/*
 * Checks the pure scoring functions against hand-computed results: tokenising, repository
 * relevance, portfolio profiles, percentile ranks and repository quality. Small builders make
 * repositories with fixed defaults, and `profile` passes them through `profile_user` with the
 * anchors of 2026, so no result depends on the day the tests run. Most cases sit in tables whose
 * neighbouring rows fall on either side of a threshold. The normalisation tests set raw fields by
 * hand and then call `normalize_scores`, which ranks the profiles of one vector against each
 * other.
 */
#include "vireo/screening/scoring.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vireo::screening {
namespace {

using Strings = std::vector<std::string>;

// The name comes from the star count, so two repositories with equal stars also share a name. The
// default push date lies in the year before the 2026 anchors and keeps a profile from counting as
// dormant.
RepoLite original(std::uint64_t stars, std::string pushed_at = "2025-06-01") {
  RepoLite repo;
  repo.name = "repo" + std::to_string(stars);
  repo.stargazers_count = stars;
  repo.pushed_at = std::move(pushed_at);
  return repo;
}

RepoLite fork_pushed(std::string pushed_at) {
  RepoLite repo = original(0, std::move(pushed_at));
  repo.fork = true;
  return repo;
}

// Starts from zero stars, so a test that ranks by stars has to set them itself.
RepoLite named(std::string name, std::optional<std::string> language = std::nullopt) {
  RepoLite repo = original(0);
  repo.name = std::move(name);
  repo.language = std::move(language);
  return repo;
}

// Takes the repositories by value, so a table's const rows can be profiled without being changed.
UserProfile profile(std::vector<RepoLite> repos, const ScreenConfig& config = {}) {
  return profile_user("u", std::move(repos), false, config, anchors_for_year(2026));
}

std::vector<RepoLite> copies(std::size_t count, const RepoLite& repo) { return std::vector<RepoLite>(count, repo); }

TEST(Tokenize, Cases) {
  struct Case {
    const char* text;
    std::set<std::string> words;
  };
  // Lowercasing reaches beyond ASCII (Ğ, Ⅻ), ² stays inside its word, and the long dash separates
  // words as a hyphen does. The expected value is a set, so a repeated "a1" counts once and order
  // does not matter.
  const Case cases[] = {
      {"knowledge-graph", {"graph", "knowledge"}},
      {"knowledge_graph", {"graph", "knowledge"}},
      {"Knowledge Graph", {"graph", "knowledge"}},
      {"ĞRAPH²", {"ğraph²"}},
      {"rag—agent", {"agent", "rag"}},
      {"a1 a1 ⅫV", {"a1", "ⅻv"}},
      {"--", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tokenize(c.text), c.words);
  }
}

TEST(RepoRelevance, ScoresEachPlace) {
  RepoLite repo = named("graphs-db", "Python");
  repo.topics = {"agent-tools"};
  repo.description = "An agent for RAG";
  struct Case {
    Strings keywords;
    std::uint32_t score;
    Strings matched;
  };
  // A hit in the name or a topic gives 3, in the description 2, in the language 1: "agent" scores
  // 3 + 2 = 5 through topic and description. The keyword "graph" matches the longer "graphs", but
  // "agents" does not match the shorter "agent". A keyword given twice is scored and reported
  // twice.
  const Case cases[] = {
      {{"graph"}, 3, {"graph"}},
      {{"python"}, 1, {"python"}},
      {{"agent"}, 5, {"agent"}},
      {{"agents"}, 0, {}},
      {{"rag", "graph", "rust"}, 5, {"rag", "graph"}},
      {{"graph", "graph"}, 6, {"graph", "graph"}},
      {{}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keywords));
    const RepoRelevance relevance = repo_relevance(repo, c.keywords);
    EXPECT_EQ(relevance.score, c.score);
    EXPECT_EQ(relevance.matched_keywords, c.matched);
  }
}

TEST(ProfileUser, Archetypes) {
  struct Case {
    const char* what;
    std::vector<RepoLite> repos;
    Archetype archetype;
  };
  std::vector<RepoLite> forty_fourteen{original(40), original(14)};
  std::vector<RepoLite> six_small = copies(6, original(1, "2024-05-01"));
  std::vector<RepoLite> five_small = copies(5, original(1, "2024-05-01"));
  // The order of the rules shows in rows that fit several. Old forks are dormant before they are
  // consumers, while an old standout stays single. The standout's share of stars decides 40/54 =
  // 0.74 (casual) against 40/53 = 0.75 and up (single). Dormancy starts below 2024-01-01 for the
  // 2026 anchors, and a later push to a fork prevents it. More forks than originals makes a
  // consumer at 4 stars but not at 5.
  const Case cases[] = {
      {"no repositories", {}, Archetype::kConsumers},
      {"all forks, old", {fork_pushed("2023-05-01"), fork_pushed("2022-01-01")}, Archetype::kDormant},
      {"all forks, recent", {fork_pushed("2024-02-01")}, Archetype::kConsumers},
      {"one standout, old", {original(30, "2019-04-01")}, Archetype::kSingle},
      {"40 and 14 stars", forty_fourteen, Archetype::kCasual},
      {"40 and 13 stars", {original(40), original(13)}, Archetype::kSingle},
      {"two notable", {original(50, "2019-01-01"), original(50, "2019-01-01")}, Archetype::kEstablished},
      {"500 max stars", {original(500), original(400)}, Archetype::kEstablished},
      {"six small", six_small, Archetype::kProlific},
      {"five small", five_small, Archetype::kCasual},
      {"pushed 2023-12-31", {original(3, "2023-12-31")}, Archetype::kDormant},
      {"pushed 2024-01-01", {original(3, "2024-01-01")}, Archetype::kCasual},
      {"small, more forks", {original(4), fork_pushed("2025-01-01"), fork_pushed("2025-01-01")}, Archetype::kConsumers},
      {"5 stars, more forks", {original(5), fork_pushed("2025-01-01"), fork_pushed("2025-01-01")}, Archetype::kCasual},
      {"fork pushed late", {original(3, "2020-01-01"), fork_pushed("2024-03-01")}, Archetype::kCasual},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(profile(c.repos).archetype, c.archetype);
  }
}

TEST(ProfileUser, PortfolioFigures) {
  RepoLite a = named("a", "Rust");
  a.stargazers_count = 12;
  a.pushed_at = "2024-02-01";
  RepoLite b = named("b", "Go");
  b.stargazers_count = 12;
  RepoLite c = named("c", "Go");
  RepoLite d = named("d", "C");
  RepoLite e = named("e");
  // Has no language, so it counts as an original without adding an entry to `top_languages`.
  RepoLite f = fork_pushed("2026-03-01");
  f.language = "Zig";
  // The fork would win on stars if forks counted. It is left out of the star figures, the
  // languages and the flagship, yet still counts in `total_repos` and supplies `latest_push`.
  f.stargazers_count = 900;
  const UserProfile p = profile({a, b, c, d, e, f});
  EXPECT_EQ(p.total_repos, 6u);
  EXPECT_EQ(p.originals, 5u);
  EXPECT_EQ(p.forks, 1u);
  EXPECT_EQ(p.max_stars, 12u);
  EXPECT_EQ(p.total_stars, 24u);
  EXPECT_EQ(p.latest_push, "2026-03-01");
  // Go leads with two repositories; C and Rust have one each and follow in alphabetical order,
  // although Rust arrived first.
  EXPECT_EQ(p.top_languages, (Strings{"Go", "C", "Rust"}));
  ASSERT_TRUE(p.flagship.has_value());
  EXPECT_EQ(p.flagship->name, "a");  // equal stars keep arrival order
  EXPECT_EQ(p.repos.size(), 6u);
  EXPECT_FALSE(p.followers.has_value());
  EXPECT_EQ(p.relevance, 0u);

  const UserProfile empty = profile({});
  EXPECT_EQ(empty.latest_push, "");
  EXPECT_FALSE(empty.flagship.has_value());
  // A best original with 9 stars is not enough for a flagship, while 12 stars above is.
  EXPECT_FALSE(profile({original(9)}).flagship.has_value());
}

TEST(ProfileUser, Relevance) {
  ScreenConfig config;
  config.keywords = {"graph"};
  UserProfile p = profile({named("graphs-db")}, config);
  EXPECT_EQ(p.relevance, 3u);
  EXPECT_EQ(p.matched_keywords, Strings{"graph"});
  EXPECT_FALSE(p.multi_keyword);

  config.keywords = {"python"};
  EXPECT_EQ(profile({named("tool", "Python")}, config).relevance, 1u);

  config.keywords = {"graph", "graph"};
  p = profile({named("graph")}, config);
  EXPECT_EQ(p.matched_keywords, (Strings{"graph", "graph"}));
  // The same keyword listed twice gives two matches, and that is enough to set the flag.
  EXPECT_TRUE(p.multi_keyword);

  config.keywords = {"graph", "agent", "rag"};
  // Scores 3 for the name and 3 for the topic, 6 in all, but from a single keyword.
  RepoLite six = named("graph");
  six.topics = {"graph"};
  // Scores 3 for "agent" in the name and 2 for "rag" in the description: 5 from two keywords,
  // which ranks it above the 6.
  RepoLite four = named("agent");
  four.description = "rag";
  RepoLite small = named("misc");
  p = profile({small, six, four}, config);
  // The profile takes its relevance and keywords from the first ranked repository, not from the
  // highest score or a sum. The repository that matches nothing is dropped from `relevant_repos`.
  EXPECT_EQ(p.relevance, 5u);
  ASSERT_EQ(p.relevant_repos.size(), 2u);
  EXPECT_EQ(p.relevant_repos[0].name, "agent");
  EXPECT_EQ(p.relevant_repos[1].name, "graph");
  EXPECT_EQ(p.matched_keywords, (Strings{"agent", "rag"}));
}

TEST(ProfileUser, TwoKeywordsRankAboveAHigherScore) {
  ScreenConfig config;
  config.keywords = {"graph", "agent", "db"};
  RepoLite one = named("graph");
  one.topics = {"graphs"};  // graph only: 3 + 3 = 6
  RepoLite two = named("agent");
  two.language = "x";
  two.description = "a db";  // agent 3, db 2: two keywords, 5
  // Shares its name with the previous repository, so the assertions tell the two apart by stars.
  RepoLite tied = named("agent");
  tied.description = "db";
  tied.stargazers_count = 7;
  const UserProfile p = profile({one, two, tied}, config);
  ASSERT_EQ(p.relevant_repos.size(), 3u);
  EXPECT_EQ(p.relevant_repos[0].stargazers_count, 7u);  // same keywords and score: more stars first
  EXPECT_EQ(p.relevant_repos[1].name, "agent");
  EXPECT_EQ(p.relevant_repos[2].name, "graph");
  EXPECT_EQ(p.relevance, 5u);
}

TEST(ProfileUser, Stack) {
  ScreenConfig config;
  config.stack = {"Python", "L"};
  const RepoLite python = named("a", "python");
  const RepoLite l = named("b", "L");
  RepoLite forked = named("c", "Python");
  forked.fork = true;
  UserProfile p = profile({python, l, forked}, config);
  using Counts = std::vector<std::pair<std::string, std::size_t>>;
  // Counts keep the order and spelling of the configured stack, while languages match whatever
  // their case. The forked Python repository is not counted, so Python stays at 1.
  EXPECT_EQ(p.stack_counts, (Counts{{"Python", 1}, {"L", 1}}));
  EXPECT_TRUE(p.stack_match);
  p = profile({l, forked}, config);
  // One stack entry without an original repository is enough to deny the match.
  EXPECT_EQ(p.stack_counts, (Counts{{"Python", 0}, {"L", 1}}));
  EXPECT_FALSE(p.stack_match);
  p = profile({python, l});
  EXPECT_TRUE(p.stack_counts.empty());
  EXPECT_FALSE(p.stack_match);
  config.stack = {"Python"};
  EXPECT_FALSE(profile({}, config).stack_match);
}

TEST(PercentileRanks, Cases) {
  struct Case {
    std::vector<double> values;
    std::vector<double> ranks;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A rank is the sorted position divided by n - 1, and ties share their mean position: in {0, 3,
  // 3, 9} the threes hold positions 1 and 2, so 1.5 / 3 = 0.5. A lone value ranks 1, and NaN sorts
  // above the numbers.
  const Case cases[] = {
      {{7.0}, {1.0}},
      {{5, 5, 5}, {0.5, 0.5, 0.5}},
      {{0, 3, 3, 9}, {0, 0.5, 0.5, 1}},
      {{9, 3, 0, 3}, {1, 0.5, 0, 0.5}},
      {{2, 1}, {1, 0}},
      {{1, nan, 0}, {0.5, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.values));
    EXPECT_EQ(percentile_ranks(c.values), c.ranks);
  }
}

TEST(NormalizeScores, OneProfileTopsEveryAxis) {
  std::vector<UserProfile> profiles{profile({})};
  normalize_scores(profiles);
  EXPECT_EQ(profiles[0].relatedness_pct, 1.0);
  EXPECT_EQ(profiles[0].popularity_pct, 1.0);
  EXPECT_EQ(profiles[0].effort_pct, 1.0);
  EXPECT_EQ(profiles[0].recency_pct, 1.0);
  std::vector<UserProfile> none;
  normalize_scores(none);
  EXPECT_TRUE(none.empty());
}

TEST(NormalizeScores, Relatedness) {
  std::vector<UserProfile> profiles(4);
  const std::uint32_t relevance[] = {0, 3, 3, 9};
  for (std::size_t i = 0; i < 4; ++i) profiles[i].relevance = relevance[i];
  normalize_scores(profiles);
  EXPECT_EQ(profiles[0].relatedness_pct, 0.0);
  EXPECT_EQ(profiles[1].relatedness_pct, 0.5);
  EXPECT_EQ(profiles[2].relatedness_pct, 0.5);
  EXPECT_EQ(profiles[3].relatedness_pct, 1.0);
  // With every raw value equal, the three share the middle rank: mean position 1 of 0 to 2, or
  // 0.5.
  profiles.resize(3);
  for (auto& p : profiles) p.relevance = 5;
  normalize_scores(profiles);
  for (const auto& p : profiles) EXPECT_EQ(p.relatedness_pct, 0.5);
}

TEST(NormalizeScores, RecencyReadsTheDatePieces) {
  // Equal raw values share a rank: 2025-03-14 and 2025-02-45 are both 753407, "2025" and
  // "2024-12-x" both 753300, and "" is 0.
  std::vector<UserProfile> profiles(6);
  // The raw values fit year * 372 + month * 31 + day, with 0 for a missing or unreadable piece:
  // 2025-03-14 gives 753300 + 93 + 14 = 753407. Sorted, the pairs hold positions 1, 2 and 3, 4 of
  // 0 to 5, hence 1.5 / 5 = 0.3 and 3.5 / 5 = 0.7.
  const char* dates[] = {"2025-03-14", "2025-02-45", "2025", "2024-12-x", "", "2025-03-15"};
  for (std::size_t i = 0; i < 6; ++i) profiles[i].latest_push = dates[i];
  normalize_scores(profiles);
  EXPECT_EQ(profiles[0].recency_pct, 0.7);
  EXPECT_EQ(profiles[1].recency_pct, 0.7);
  EXPECT_EQ(profiles[2].recency_pct, 0.3);
  EXPECT_EQ(profiles[3].recency_pct, 0.3);
  EXPECT_EQ(profiles[4].recency_pct, 0.0);
  EXPECT_EQ(profiles[5].recency_pct, 1.0);
}

TEST(NormalizeScores, FollowersCountOnlyWhenPresent) {
  std::vector<UserProfile> profiles(2);
  profiles[0].total_stars = 10;
  profiles[1].total_stars = 5;
  // Six followers lift 5 stars above the other profile's 10. Once they are reset, the second call
  // ranks afresh from the raw fields and the order flips.
  profiles[1].followers = 6;
  normalize_scores(profiles);
  EXPECT_EQ(profiles[1].popularity_pct, 1.0);
  profiles[1].followers.reset();
  normalize_scores(profiles);
  EXPECT_EQ(profiles[1].popularity_pct, 0.0);
}

TEST(NormalizeScores, EffortAddsTheLogOfOriginalSizes) {
  std::vector<UserProfile> profiles(2);
  profiles[0].originals = 2;  // 2 + 0
  profiles[1].originals = 1;
  RepoLite big = original(0);
  big.size = 1;  // 1 + ln 2 < 2
  RepoLite forked = big;
  forked.fork = true;
  // Large enough to put this profile on top if forks counted towards effort, so the 0.0 below
  // shows that they do not.
  forked.size = 1000000;
  profiles[1].repos = {big, forked};
  normalize_scores(profiles);
  EXPECT_EQ(profiles[1].effort_pct, 0.0);
  profiles[1].repos[0].size = 3;  // 1 + ln 4 > 2
  normalize_scores(profiles);
  EXPECT_EQ(profiles[1].effort_pct, 1.0);
}

TEST(RepoQuality, Cases) {
  struct Case {
    const char* what;
    const char* pushed_at;
    std::uint64_t stars;
    bool described;
    bool topics;
    bool archived;
    double quality;
  };
  // The push date gives 2 in the current year, 1 in the year before, 0 back to 2023 and -2 when
  // older or empty. Description and topics together add 2, and the archived row loses 2 more.
  // "2026-01" without a day already counts as current. Stars add ln(1 + stars) up to 3, so the cap
  // row is 2 + 2 + 3 = 7.
  const Case cases[] = {
      {"fresh", "2026-01-01", 0, true, true, false, 4.0},
      {"window start", "2026-01", 0, false, false, false, 2.0},
      {"last year", "2025-01-01", 0, false, false, false, 1.0},
      {"mid 2024", "2024-06-30", 0, true, true, false, 2.0},
      {"2023-01", "2023-01-15", 0, false, false, false, 0.0},
      {"older", "2022-12-31", 0, false, false, false, -2.0},
      {"no push", "", 0, true, true, false, 0.0},
      {"archived old starless", "2019-01-01", 0, false, false, true, -4.0},
      {"star cap", "2026-05-05", 1000000, true, true, false, 7.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RepoLite repo = original(c.stars, c.pushed_at);
    if (c.described) repo.description = "d";
    if (c.topics) repo.topics = {"t"};
    repo.archived = c.archived;
    EXPECT_DOUBLE_EQ(repo_quality(repo, anchors_for_year(2026)), c.quality);
  }
  // ln 8 is about 2.08, below the cap of 3, so this shows the uncapped star term plus 1 for a push
  // in the previous year.
  EXPECT_DOUBLE_EQ(repo_quality(original(7, "2025-02-01"), anchors_for_year(2026)), std::log(8.0) + 1.0);
}

}  // namespace
}  // namespace vireo::screening
