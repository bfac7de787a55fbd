/*
 * Builds invented people with profile_user, renders them with build_overview and checks the text,
 * either whole against golden files or by searching for pieces of it. The anchors are fixed to one
 * year, so the result does not depend on the day of the run. Profiles pass through
 * normalize_scores before they are rendered, in small_screen for the golden texts and in
 * overview_of for the rest. The later tests vary the number of people around the tier limits and
 * check who is listed, who is only counted and which line reports the remainder.
 */
#include "vireo/screening/overview.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "test_data_dir.hpp"
#include "vireo/screening/scoring.hpp"

namespace vireo::screening {
namespace {

const CalendarAnchors kAnchors = anchors_for_year(2026);

// A file that cannot be opened gives an empty string and no error, so a missing golden file shows
// up as a mismatch against empty text.
std::string golden(const std::string& name) {
  std::ifstream file(std::string(CADENTIA_TEST_DATA_DIR) + "/vireo/screening/" + name);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

RepoLite repo(std::string name, std::optional<std::string> language, std::uint64_t stars, std::string pushed_at) {
  RepoLite r;
  r.name = std::move(name);
  r.language = std::move(language);
  r.stargazers_count = stars;
  r.pushed_at = std::move(pushed_at);
  return r;
}

RepoLite forked(std::string name, std::string pushed_at) {
  RepoLite r = repo(std::move(name), std::nullopt, 0, std::move(pushed_at));
  r.fork = true;
  return r;
}

ScreenConfig graph_config() {
  ScreenConfig config;
  config.keywords = {"graph", "rag"};
  config.stack = {"Rust", "Python"};
  return config;
}

ScreenMeta stargazer_meta(std::size_t api_calls) {
  ScreenMeta meta;
  meta.source = "stargazers";
  meta.api_calls = api_calls;
  return meta;
}

// One person of every cohort, two adopters, a lead on keywords and one on the stack.
std::vector<UserProfile> small_screen(const ScreenConfig& config) {
  RepoLite engine = repo("graph-rag", "Rust", 120, "2026-02-01");
  engine.topics = {"graph", "rag", "llm"};
  engine.description = "A graph RAG engine";
  // Only the description holds a keyword here, and only one of the two, whereas engine above
  // carries both in its name and topics.
  RepoLite kit = repo("kit", "Python", 30, "2019-04-01");
  kit.description = "graph helpers";
  RepoLite mega = repo("mega", "C", 1500, "2026-03-03");
  mega.description = "Fast DB";
  mega.topics = {"db"};
  // The first repository is Python and p2 to p6 are Rust, so cy's six repositories cover both
  // stack languages between them.
  std::vector<RepoLite> prolific{repo("p1", "Python", 1, "2024-05-01")};
  for (int i = 2; i <= 6; ++i) prolific.push_back(repo("p" + std::to_string(i), "Rust", 1, "2024-05-01"));
  std::vector<UserProfile> profiles{
      profile_user("ada", {engine, repo("pyutil", "Python", 60, "2025-05-01")}, false, config, kAnchors),
      profile_user("ben", {kit}, false, config, kAnchors),
      profile_user("cy", prolific, false, config, kAnchors),
      profile_user("dee", {repo("notes", "Go", 2, "2025-03-01"), repo("site", "Go", 1, "2025-02-01")}, false, config, kAnchors),
      profile_user("eve", {repo("old", std::nullopt, 3, "2022-01-01")}, false, config, kAnchors),
      profile_user("fox", {forked("a", "2025-01-01"), forked("b", "2025-01-01")}, false, config, kAnchors),
      profile_user("gus", {mega}, false, config, kAnchors),
  };
  // The indexes follow the order of the list above: 0 is ada, 1 is ben, 2 is cy. The golden test
  // also picks dee and eve as 3 and 4, so a new person belongs at the end. These fields are set by
  // hand because profile_user receives just the login, the repositories, a flag, the config and
  // the anchors.
  profiles[0].followers = 300;
  profiles[0].adopter = true;
  profiles[0].adopter_evidence = "ada/graph-rag/Cargo.toml: vireo = \"1\"";
  profiles[0].active_elsewhere = {"x/y"};
  // Ben adopts without any evidence text, while ada has one, so the golden texts see both forms.
  profiles[1].adopter = true;
  profiles[2].colocation = 2;
  // Takes the whole list, so it runs once everyone is in it.
  normalize_scores(profiles);
  return profiles;
}

TEST(Overview, Golden) {
  const ScreenConfig config = graph_config();
  SCOPED_TRACE("empty repository screen");
  EXPECT_EQ(build_overview("o/r", {}, stargazer_meta(7), config, std::nullopt, kAnchors), golden("empty_repo.txt"));

  const std::vector<UserProfile> profiles = small_screen(config);
  ScreenMeta derived = stargazer_meta(42);
  derived.derived_keywords = config.keywords;
  derived.derived_stack = config.stack;
  // Here the total equals the number of profiles, seven; the rate-limited screen further down has
  // a total of 50 with two profiles.
  derived.total = profiles.size();
  EXPECT_EQ(build_overview("o/r", profiles, derived, config, std::nullopt, kAnchors), golden("small_repo.txt"));

  ScreenMeta users;
  users.source = "users";
  users.api_calls = 2;
  // These are dee and eve, as the label below says. They are copied after all seven people were
  // normalized and are not normalized again as a pair.
  std::vector<UserProfile> listed{profiles[3], profiles[4]};
  EXPECT_EQ(build_overview("users:dee,eve", listed, users, ScreenConfig{}, std::nullopt, kAnchors),
            golden("user_list.txt"));

  ScreenMeta limited = stargazer_meta(5);
  // The total, the flag and the note have to tell the same story: two profiles out of 50
  // stargazers.
  limited.total = 50;
  limited.rate_limited = true;
  limited.note = "GitHub rate limit hit after 2 of 50 stargazers — retry later or set max_stargazers";
  std::vector<UserProfile> partial{profiles[3], profiles[4]};
  EXPECT_EQ(build_overview("o/r", partial, limited, ScreenConfig{}, std::nullopt, kAnchors), golden("rate_limited.txt"));

  // The profiles, meta and config are those of small_repo.txt, so any difference between the two
  // golden texts comes from this selection. With the 2026 anchors, active_since is 2025-01-01.
  Selection outreach;
  outreach.label = "Outreach";
  outreach.active_since = kAnchors.preset_since;
  outreach.top = 3;
  outreach.rank_by = RankAxis::kPopularity;
  EXPECT_EQ(build_overview("o/r", profiles, derived, config, outreach, kAnchors), golden("small_repo_outreach.txt"));
}

// The text of the block that starts with `heading`, up to its blank line.
std::string block(const std::string& overview, const std::string& heading) {
  // A heading given with a leading newline matches at the second newline of the blank line before
  // it, so the search for the closing blank line does not stop at the opening one. The + 1 keeps
  // the newline that ends the last line, which lines_in needs to count it. A heading that is not
  // found gives an empty string.
  const std::size_t start = overview.find(heading);
  if (start == std::string::npos) return "";
  return overview.substr(start, overview.find("\n\n", start) - start + 1);
}

std::size_t lines_in(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// A person with one small original, a Casual; `name` may carry keywords.
UserProfile casual(const std::string& login, const ScreenConfig& config, std::string name = "misc") {
  return profile_user(login, {repo(std::move(name), "Go", 1, "2025-05-01")}, false, config, kAnchors);
}

// An Established author of two notable originals; a lead's first one hits both keywords.
UserProfile established(const std::string& login, std::uint64_t stars, bool lead, const ScreenConfig& config) {
  return profile_user(login, {repo(lead ? "graph-rag" : "tool", "Go", stars, "2025-05-01"), repo("b", "Go", 50, "2025-05-01")},
                      false, config, kAnchors);
}

// The list is taken by value because normalize_scores changes it. DetailBlocksByTier relies on
// this: it renders its list, then enlarges the same list and renders it again.
std::string overview_of(std::vector<UserProfile> profiles, const ScreenConfig& config) {
  normalize_scores(profiles);
  return build_overview("o/r", profiles, stargazer_meta(1), config, std::nullopt, kAnchors);
}

TEST(Overview, TierBoundaries) {
  struct Case {
    std::size_t n;
    Scale scale;
    const char* header;
  };
  // Each limit is tested from both sides: 40 and 41, 150 and 151, 1000 and 1001. An empty screen
  // counts as Small.
  const Case cases[] = {
      {0, Scale::kSmall, "[scale: Small → full detail]"},
      {40, Scale::kSmall, "[scale: Small → full detail]"},
      {41, Scale::kMedium, "[scale: Medium → standouts inline, rest sampled]"},
      {150, Scale::kMedium, "[scale: Medium → standouts inline, rest sampled]"},
      {151, Scale::kLarge, "[scale: Large → standouts only, rest by count]"},
      {1000, Scale::kLarge, "[scale: Large → standouts only, rest by count]"},
      {1001, Scale::kExtreme, "[scale: Extreme → statistics — drill cohorts]"},
  };
  const ScreenConfig config;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(scale_for(c.n), c.scale);
    // Everyone is a copy of one person, since only the count decides the tier; the header is then
    // sought in the first line alone.
    const std::string overview = overview_of(std::vector<UserProfile>(c.n, casual("u", config)), config);
    EXPECT_NE(overview.substr(0, overview.find('\n')).find(c.header), std::string::npos);
  }
}

TEST(Overview, LeadsLeaveTheCohortBlocks) {
  const ScreenConfig config = graph_config();
  std::vector<UserProfile> population;
  // Stars run from 100 for e0 to 109 for e9, and e0, e1 and e2 are the leads.
  for (int i = 0; i < 10; ++i) population.push_back(established(fmt::format("e{}", i), 100 + i, i < 3, config));
  struct Case {
    std::size_t n;
    std::string expected_tail;
    std::size_t lines;
  };
  // Ten Established less three leads leaves seven. At 41 people all seven are listed; at 151 five
  // are listed and the tail counts the other two, so 5 + 2 + 3 gives the ten of the heading.
  const Case cases[] = {
      {41, "  …3 shown as leads above — drill 'cohort:established'\n", 7},
      {151, "  …+2 more, 3 shown as leads above — drill 'cohort:established'\n", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    // Casuals fill the list up to n, which changes the tier while the Established block keeps the
    // same ten people.
    std::vector<UserProfile> profiles = population;
    while (profiles.size() < c.n) profiles.push_back(casual(fmt::format("c{}", profiles.size()), config));
    const std::string text = block(overview_of(profiles, config), "\n▍Established authors (10):\n");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(lines_in(text), c.lines + 3);  // the blank line, the heading and the tail
    EXPECT_TRUE(text.ends_with(c.expected_tail)) << text;
    EXPECT_EQ(text.find("e0 "), std::string::npos) << text;
    EXPECT_NE(text.find("  • e9 — tool 109★"), std::string::npos) << text;  // most stars first
  }
}

TEST(Overview, DetailBlocksByTier) {
  const ScreenConfig config;
  std::vector<UserProfile> mixed{established("star", 60, false, config), casual("cas", config),
                                 profile_user("old", {repo("x", "C", 1, "2020-01-01")}, false, config, kAnchors),
                                 profile_user("lurk", {}, false, config, kAnchors)};
  std::string overview = overview_of(mixed, config);
  EXPECT_NE(overview.find("▍Established authors (1):"), std::string::npos);
  EXPECT_NE(overview.find("▍Casual devs (1):"), std::string::npos);
  // Even with four people, Dormant and Consumers get no detail block; the Dormant person still has
  // a row in the cohort table, checked below.
  EXPECT_EQ(overview.find("▍Dormant"), std::string::npos);
  EXPECT_EQ(overview.find("▍Consumers"), std::string::npos);
  EXPECT_NE(overview.find("  Dormant                1  cohort:dormant     no recent public pushes\n"), std::string::npos);

  // Four people grow by 997 copies to 1001, the first size of the Extreme tier. With the earlier
  // "cas" that makes the 998 Casual devs expected below, and no detail block remains.
  mixed.resize(1001, casual("many", config));
  overview = overview_of(mixed, config);
  EXPECT_EQ(overview.find("▍"), std::string::npos);
  EXPECT_NE(overview.find("  Casual devs          998  cohort:casual      a few modest repos\n"), std::string::npos);
}

TEST(Overview, WeakMatchesShowTen) {
  const ScreenConfig config = graph_config();
  for (const std::size_t count : {10u, 11u}) {
    SCOPED_TRACE(count);
    std::vector<UserProfile> profiles;
    // The name "graphs" contains "graph" but not "rag", so each person hits one keyword out of two
    // and counts as a weak match.
    for (std::size_t i = 0; i < count; ++i) profiles.push_back(casual(fmt::format("w{}", i), config, "graphs"));
    const std::string overview = overview_of(profiles, config);
    const std::size_t start = overview.find("  ~ weak 1-keyword matches (" + std::to_string(count) + "): w0/graphs(graph), ");
    ASSERT_NE(start, std::string::npos) << overview;
    // Searching this one line keeps a w10 elsewhere in the overview from upsetting the checks. Ten
    // people fit without an ellipsis; with eleven, w10 is left out and the line ends in one.
    const std::string line = overview.substr(start, overview.find('\n', start) - start);
    EXPECT_NE(line.find("w9/graphs(graph)"), std::string::npos);
    EXPECT_EQ(line.find("w10/"), std::string::npos);
    EXPECT_EQ(line.ends_with(", …"), count == 11) << line;
  }
}

TEST(Overview, StackMatchLeavesOutTheFirstTwentyRelevant) {
  ScreenConfig config = graph_config();
  config.stack = {"Go"};
  std::vector<UserProfile> profiles;
  for (int i = 0; i < 20; ++i) {
    // Stars fall from 200 to 181, so r0 to r19 keep their order. Only r14 is in Go: it lies past
    // the eight people listed at Large but within the first twenty, which is the case under test.
    RepoLite hit = repo("graph-rag", i == 14 ? "Go" : "C", 200 - i, "2025-05-01");
    profiles.push_back(profile_user(fmt::format("r{}", i), {hit}, false, config, kAnchors));
  }
  // The builder's "misc" repository is in Go and hits no keyword, so it is the one person expected
  // in the stack block. People without repositories then fill the list to 151, the first size of
  // the Large tier.
  profiles.push_back(casual("builder", config));
  while (profiles.size() < 151) profiles.push_back(profile_user(fmt::format("p{}", profiles.size()), {}, false, config, kAnchors));
  // Without this check, the absence of r14 from the stack block could merely mean that it never
  // matched the stack.
  ASSERT_TRUE(profiles[14].stack_match);
  const std::string overview = overview_of(profiles, config);
  EXPECT_NE(overview.find("  …+12 more\n"), std::string::npos);  // MOST RELEVANT lists 8 of 20 at Large
  const std::string stack = block(overview, "\n⚙ STACK MATCH");
  EXPECT_NE(stack.find("(1 devs):\n  • builder — 1 Go (1 in-stack of 1 repos)\n"), std::string::npos) << stack;
  EXPECT_EQ(stack.find("r14"), std::string::npos);
}

}  // namespace
}  // namespace vireo::screening
