/*
 * Fixes the exact text that the renderers produce for repositories and user profiles, down to
 * separators, placeholders and line breaks. Small helpers build the records, and most tests then
 * set single fields and compare whole strings, so a change of wording or spacing fails here. The
 * selection rules behind the text, such as which repository counts as top starred, are tested on
 * the same records.
 */
#include "vireo/screening/render.hpp"

#include <gtest/gtest.h>

#include "vireo/screening/scoring.hpp"

namespace vireo::screening {
namespace {

RepoLite repo_with(std::string name, std::uint64_t stars, bool fork = false) {
  RepoLite repo;
  repo.name = std::move(name);
  repo.stargazers_count = stars;
  repo.fork = fork;
  repo.pushed_at = "2025-04-01";
  return repo;
}

// Appends whole pieces, so a two-byte character such as é is not split, and for a one-character
// piece the count is in characters.
std::string repeated(std::string_view piece, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += piece;
  return text;
}

TEST(Renderers, Trunc) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string expected;
  };
  // The limit counts characters and includes the ellipsis: 71 letters with a limit of 70 become 69
  // letters plus "…". Seventy é take 140 bytes in UTF-8 and still pass uncut.
  const Case cases[] = {
      {repeated("a", 70), 70, repeated("a", 70)},
      {repeated("a", 71), 70, repeated("a", 69) + "…"},
      {repeated("é", 70), 70, repeated("é", 70)},
      {repeated("é", 71), 70, repeated("é", 69) + "…"},
      {"", 50, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trunc(c.text, c.max), c.expected);
  }
}

TEST(Renderers, Tags) {
  EXPECT_EQ(contrib_tag({"a/1", "b/2", "c/3", "d/4", "e/5"}), " · contributes: a/1, b/2, c/3");
  EXPECT_EQ(contrib_tag({"a/1"}), " · contributes: a/1");
  EXPECT_EQ(contrib_tag({}), "");
  // An unset follower count gives no tag, whereas a known count of 0 is printed.
  UserProfile profile;
  EXPECT_EQ(followers_tag(profile), "");
  profile.followers = 0;
  EXPECT_EQ(followers_tag(profile), " · 0 followers");
  profile.followers = 1234;
  EXPECT_EQ(followers_tag(profile), " · 1234 followers");
}

TEST(Renderers, IsLegend) {
  struct Case {
    std::optional<std::uint64_t> followers;
    std::uint64_t max_stars;
    std::uint64_t total_stars;
    bool legend;
  };
  // One condition is enough: 1000 followers, max_stars of 1000 or total_stars of 2500. The second
  // case sits one below all three limits. Unknown followers do not rule a profile out.
  const Case cases[] = {
      {999, 0, 2500, true},   {999, 999, 2499, false}, {1000, 0, 0, true},
      {std::nullopt, 1000, 1000, true}, {std::nullopt, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.max_stars << " " << c.total_stars);
    UserProfile profile;
    profile.followers = c.followers;
    profile.max_stars = c.max_stars;
    profile.total_stars = c.total_stars;
    EXPECT_EQ(is_legend(profile), c.legend);
  }
}

TEST(Renderers, TopStarredRepoKeepsTheLastOfEquals) {
  UserProfile profile;
  // Forks are passed over, so the one with 90 stars loses to the two originals with 40, and the
  // later of those wins.
  profile.repos = {repo_with("first", 40), repo_with("big fork", 90, true), repo_with("second", 40), repo_with("small", 3)};
  ASSERT_NE(top_starred_repo(profile), nullptr);
  EXPECT_EQ(top_starred_repo(profile)->name, "second");
  profile.repos = {repo_with("f", 5, true)};
  EXPECT_EQ(top_starred_repo(profile), nullptr);
}

TEST(Renderers, RepoLine) {
  EXPECT_EQ(repo_line(repo_with("bare", 3)), "bare 3★ (—) \"\"");
  RepoLite full = repo_with("kit", 12);
  full.language = "Rust";
  full.description = repeated("d", 71);
  // Six topics go in and the line shows the first four.
  full.topics = {"a", "b", "c", "d", "e", "f"};
  EXPECT_EQ(repo_line(full), "kit 12★ (Rust) \"" + repeated("d", 69) + "…\" [a,b,c,d]");
}

TEST(Renderers, UserOverviewLine) {
  UserProfile author;
  author.login = "ada";
  author.archetype = Archetype::kEstablished;
  EXPECT_EQ(user_overview_line(author), "ada — —");
  author.archetype = Archetype::kSingle;
  author.flagship = repo_with("kit", 30);
  EXPECT_EQ(user_overview_line(author), "ada — kit 30★ (—) \"\"");

  // With 100 repositories and the third argument true, the count is printed as "100+".
  UserProfile prolific = profile_user("bo", std::vector<RepoLite>(100, repo_with("r", 0)), true, {}, anchors_for_year(2026));
  ASSERT_EQ(prolific.archetype, Archetype::kProlific);
  EXPECT_EQ(user_overview_line(prolific), "bo — 100+ repos · — · active 2025-04-01 · 0★ max");
  UserProfile casual;
  casual.login = "cy";
  casual.archetype = Archetype::kDormant;
  casual.originals = 2;
  casual.top_languages = {"Go", "C"};
  casual.max_stars = 4;
  // No push date is set, so two spaces remain after "active".
  EXPECT_EQ(user_overview_line(casual), "cy — 2 repos · Go/C · active  · 4★ max");
}

TEST(Renderers, RenderRepo) {
  RepoLite archived = repo_with("old", 7);
  archived.archived = true;
  archived.forks_count = 2;
  archived.created_at = "2019-02-03";
  EXPECT_EQ(render_repo("ada", archived),
            "ada/old\n"
            "  7★ · 2 forks · — · pushed 2025-04-01 · created 2019-02-03 · ARCHIVED\n"
            "  topics: —\n"
            "  (no description)\n"
            "\n"
            "  (drill '…/repo:old/readme' for the README headline — 1 REST request)\n");
  RepoLite kept = repo_with("kit", 1);
  kept.language = "Go";
  kept.topics = {"a", "b"};
  // These 90 characters are printed whole, whereas repo_line shortens a description of 71.
  kept.description = repeated("x", 90);
  EXPECT_EQ(render_repo("bo", kept),
            "bo/kit\n  1★ · 0 forks · Go · pushed 2025-04-01 · created \n  topics: a, b\n  " + repeated("x", 90) +
                "\n\n  (drill '…/repo:kit/readme' for the README headline — 1 REST request)\n");
}

}  // namespace
}  // namespace vireo::screening
