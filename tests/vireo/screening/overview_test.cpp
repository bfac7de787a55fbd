#include "vireo/screening/overview.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "test_data_dir.hpp"
#include "vireo/screening/scoring.hpp"

namespace vireo::screening {
namespace {

const CalendarAnchors kAnchors = anchors_for_year(2026);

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
  RepoLite kit = repo("kit", "Python", 30, "2019-04-01");
  kit.description = "graph helpers";
  RepoLite mega = repo("mega", "C", 1500, "2026-03-03");
  mega.description = "Fast DB";
  mega.topics = {"db"};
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
  profiles[0].followers = 300;
  profiles[0].adopter = true;
  profiles[0].adopter_evidence = "ada/graph-rag/Cargo.toml: vireo = \"1\"";
  profiles[0].active_elsewhere = {"x/y"};
  profiles[1].adopter = true;
  profiles[2].colocation = 2;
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
  derived.total = profiles.size();
  EXPECT_EQ(build_overview("o/r", profiles, derived, config, std::nullopt, kAnchors), golden("small_repo.txt"));

  ScreenMeta users;
  users.source = "users";
  users.api_calls = 2;
  std::vector<UserProfile> listed{profiles[3], profiles[4]};
  EXPECT_EQ(build_overview("users:dee,eve", listed, users, ScreenConfig{}, std::nullopt, kAnchors),
            golden("user_list.txt"));

  ScreenMeta limited = stargazer_meta(5);
  limited.total = 50;
  limited.rate_limited = true;
  limited.note = "GitHub rate limit hit after 2 of 50 stargazers — retry later or set max_stargazers";
  std::vector<UserProfile> partial{profiles[3], profiles[4]};
  EXPECT_EQ(build_overview("o/r", partial, limited, ScreenConfig{}, std::nullopt, kAnchors), golden("rate_limited.txt"));

  Selection outreach;
  outreach.label = "Outreach";
  outreach.active_since = kAnchors.preset_since;
  outreach.top = 3;
  outreach.rank_by = RankAxis::kPopularity;
  EXPECT_EQ(build_overview("o/r", profiles, derived, config, outreach, kAnchors), golden("small_repo_outreach.txt"));
}

}  // namespace
}  // namespace vireo::screening
