/*
 * Checks the text that select builds from a pool of profiles and a Selection, mostly by comparing
 * whole strings. As the tests pin it, select filters the pool, ranks what is left, cuts it to the
 * top entries and prints one line for each, or gives advice when nobody passes. Small helpers
 * build the inputs and the expected heading, so each test sets just the fields it is about.
 */
#include "vireo/screening/selection_view.hpp"

#include <gtest/gtest.h>

namespace vireo::screening {
namespace {

// Popularity, effort and recency keep the defaults of UserProfile, which the expected lines below
// print as 0.
UserProfile person(std::string login, double relatedness = 0.0, std::string latest_push = "2025-06-01") {
  UserProfile profile;
  profile.login = std::move(login);
  profile.relatedness_pct = relatedness;
  profile.latest_push = std::move(latest_push);
  return profile;
}

Selection selection_of(std::size_t top) {
  Selection selection;
  selection.label = "Picks";
  selection.top = top;
  return selection;
}

const char* const kHeading =
    "\n▶ Picks (top {}) — scores are 0–100 percentile ranks *within this set*, so they're relative, not comparable "
    "across calls:\n";

// Fills the placeholder in kHeading. The label there is written out, so it has to stay equal to
// the one selection_of sets.
std::string heading(std::size_t top) {
  std::string text = kHeading;
  text.replace(text.find("{}"), 2, std::to_string(top));
  return text;
}

TEST(SelectionView, EmptyPool) {
  std::vector<UserProfile> profiles(57, person("x"));
  Selection selection = selection_of(5);
  selection.adopters_only = true;
  const std::string loosen =
      " people passed the filter. Loosen it (lower min_keywords, earlier active_since, drop "
      "adopters_only/stack_only).\n  (matched filter: 0)\n";
  // None of the 57 is an adopter, so the count reads 0 of 57. An empty pool gets the same advice
  // even with no filter set.
  EXPECT_EQ(select(profiles, selection), "\n▶ Picks — 0 of 57" + loosen);
  EXPECT_EQ(select({}, selection_of(5)), "\n▶ Picks — 0 of 0" + loosen);
}

// Each edit switches on one filter, and exactly one of the four profiles passes it.
TEST(SelectionView, Filters) {
  struct Case {
    const char* what;
    void (*edit)(Selection&);
    std::string kept;
  };
  // For active_since 2025-01-01 the equal date passes, so the bound is inclusive. An empty date
  // fails, and so does the bare "2025", which sorts before the longer string it begins.
  std::vector<UserProfile> profiles{person("on", 0.1, "2025-01-01"), person("before", 0.2, "2024-12-31"),
                                    person("never", 0.3, ""), person("prefix", 0.4, "2025")};
  profiles[0].matched_keywords = {"a", "b"};
  profiles[1].adopter = true;
  profiles[2].stack_match = true;
  const Case cases[] = {
      {"active_since", [](Selection& s) { s.active_since = "2025-01-01"; }, "on"},
      {"min_keywords", [](Selection& s) { s.min_keywords = 2; }, "on"},
      {"adopters_only", [](Selection& s) { s.adopters_only = true; }, "before"},
      {"stack_only", [](Selection& s) { s.stack_only = true; }, "never"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Selection selection = selection_of(10);
    c.edit(selection);
    const std::string view = select(profiles, selection);
    const std::string line = "  • " + c.kept + " [";
    EXPECT_NE(view.find(line), std::string::npos) << view;
    // The heading holds two line feeds and an entry one, so 3 proves that no second profile
    // slipped through.
    EXPECT_EQ(std::count(view.begin(), view.end(), '\n'), 3) << view;  // heading and one entry
  }
}

TEST(SelectionView, TopIsClampedButPrintedAsStored) {
  const std::vector<UserProfile> profiles{person("a"), person("b"), person("c")};
  // Asking for 10 of 3 lists all three (2 + 3 line feeds), while the heading still says 10.
  std::string view = select(profiles, selection_of(10));
  EXPECT_EQ(view.rfind(heading(10), 0), 0u);
  EXPECT_EQ(std::count(view.begin(), view.end(), '\n'), 5);
  // A top of 0 still lists one entry, and the heading prints the 0 as stored.
  view = select(profiles, selection_of(0));
  EXPECT_EQ(view, heading(0) + "  • a [rel 0 pop 0 eff 0 rec 0] · \n");
}

TEST(SelectionView, RanksStablyAndRoundsHalvesToEven) {
  // Halves go to the even neighbour: 12.5 prints as 12, 13.5 as 14, 0.5 as 0 and 99.5 as 100. The
  // two ties keep their order in the pool.
  std::vector<UserProfile> profiles{person("low", 0.125), person("tie1", 0.135), person("top", 1.0), person("tie2", 0.135)};
  profiles[2].popularity_pct = 0.5;
  profiles[2].effort_pct = 0.005;
  profiles[2].recency_pct = 0.995;
  EXPECT_EQ(select(profiles, selection_of(4)), heading(4) +
                                                   "  • top [rel 100 pop 50 eff 0 rec 100] · \n"
                                                   "  • tie1 [rel 14 pop 0 eff 0 rec 0] · \n"
                                                   "  • tie2 [rel 14 pop 0 eff 0 rec 0] · \n"
                                                   "  • low [rel 12 pop 0 eff 0 rec 0] · \n");
  Selection by_recency = selection_of(1);
  by_recency.rank_by = RankAxis::kRecency;
  profiles[0].recency_pct = 0.3;
  EXPECT_NE(select(profiles, by_recency).find("  • top "), std::string::npos);
}

TEST(SelectionView, TagsAndFeaturedRepository) {
  RepoLite relevant;
  relevant.name = "graph-kit";
  relevant.stargazers_count = 3;
  // Longer than the view allows: 60 characters are cut to 49 plus an ellipsis, 50 in all.
  relevant.description = std::string(60, 'd');
  RepoLite flagship;
  flagship.name = "big";
  flagship.stargazers_count = 900;
  UserProfile star = person("star", 0.9);
  star.adopter = true;
  star.stack_match = true;
  star.followers = 1500;
  star.relevant_repos = {relevant};
  // A relevant repository is featured ahead of the flagship, although the flagship has far more
  // stars.
  star.flagship = flagship;
  UserProfile author = person("author", 0.5);
  // With no relevant repository the flagship is shown, and its missing description prints as empty
  // quotes.
  author.flagship = flagship;
  UserProfile plain = person("plain", 0.4);
  plain.repos = {flagship, relevant};
  // Forks are passed over, so the 3-star repository is featured and not the 900-star fork.
  plain.repos[0].fork = true;
  UserProfile forker = person("forker", 0.1);
  forker.repos = {flagship};
  // With nothing but a fork there is no repository to feature, and the line ends after the dot.
  forker.repos[0].fork = true;
  EXPECT_EQ(select({star, author, plain, forker}, selection_of(4)),
            heading(4) + "  • star [rel 90 pop 0 eff 0 rec 0] · 1500 followers ✅adopter 🏆legend ⚙stack · graph-kit 3★ \"" +
                std::string(49, 'd') + "…\"\n" +
                "  • author [rel 50 pop 0 eff 0 rec 0] · big 900★ \"\"\n"
                "  • plain [rel 40 pop 0 eff 0 rec 0] · graph-kit 3★ \"" + std::string(49, 'd') + "…\"\n" +
                "  • forker [rel 10 pop 0 eff 0 rec 0] · \n");
}

}  // namespace
}  // namespace vireo::screening
