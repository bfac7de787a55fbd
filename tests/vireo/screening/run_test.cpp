#include "vireo/screening/run.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vireo/screening/screening_server.hpp"

namespace vireo::screening {
namespace run_test {

using test_server::Json;
using test_server::repo_json;
using Strings = std::vector<std::string>;

const CalendarAnchors kAnchors = anchors_for_year(2026);
constexpr const char* kRepo = "owner/TinySet";
constexpr const char* kStargazers = "/repos/owner/TinySet/stargazers?per_page=100";

std::string stargazer(int index) { return fmt::format("s{:03}", index); }
std::string listing_of(const std::string& login) { return fmt::format("/users/{}/repos?sort=pushed&per_page=100", login); }

class ScreeningRun : public test_server::ScreeningServerTest {
 protected:
  // 250 stargazers s000 (oldest) to s249 and the owner as "OWNER", over three linked pages.
  static void add_stargazers(Json& script) {
    Json logins = Json::array();
    for (int i = 0; i < 250; ++i) {
      if (i == 120) logins.push_back(Json{{"login", "OWNER"}});
      logins.push_back(Json{{"login", stargazer(i)}});
    }
    for (int page = 0; page < 3; ++page) {
      const auto first = logins.begin() + page * 100;
      const Json items(first, page == 2 ? logins.end() : first + 100);
      const std::string target = page == 0 ? kStargazers : fmt::format("{}&page={}", kStargazers, page + 1);
      Json headers = Json::object();
      if (page < 2) headers["link"] = fmt::format("<{}{}&page={}>; rel=\"next\"", base(), kStargazers, page + 2);
      on(script, target, items, 200, headers);
    }
  }

  // The stargazer fixture: s249 hits both keywords in Rust, s200 has Rust only, s151 hits both
  // keywords in Python; s240 to s231 have 100 down to 10 stars; s230 has 300 repositories over
  // linked pages; s180's listing is not found. Every other request fails.
  static Json listing_script() {
    Json script = Json::object();
    add_stargazers(script);
    on(script, listing_of("s249"), Json::array({repo_json("graph-db", "Rust", 0, "a graph database")}));
    on(script, listing_of("s200"), Json::array({repo_json("rusty", "Rust")}));
    on(script, listing_of("s151"), Json::array({repo_json("graphs", "Python", 0, "a database of graphs")}));
    for (int i = 231; i <= 240; ++i) {
      on(script, listing_of(stargazer(i)), Json::array({repo_json("misc", "Go", static_cast<std::uint64_t>(10 * (i - 230)))}));
    }
    Json many = Json::array();
    for (int i = 0; i < 100; ++i) many.push_back(repo_json(fmt::format("r{}", i), "C"));
    on(script, listing_of("s230"), many, 200,
       Json{{"link", fmt::format("<{}{}&page=2>; rel=\"next\"", base(), listing_of("s230"))}});
    on(script, listing_of("s230") + "&page=2", many, 200,
       Json{{"link", fmt::format("<{}{}&page=3>; rel=\"next\"", base(), listing_of("s230"))}});
    on(script, listing_of("s180"), Json{{"message", "Not Found"}}, 404);
    return script;
  }

  static ScreenConfig config(std::optional<std::size_t> max_stargazers) {
    return ScreenConfig{.max_stargazers = max_stargazers, .keywords = {"graph", "database"}, .stack = {"Rust"}, .max_repos = 100};
  }

  static const UserProfile& profile_named(const ScreenRun& run, const std::string& login) {
    const auto found = std::ranges::find(run.profiles, login, &UserProfile::login);
    EXPECT_NE(found, run.profiles.end()) << login;
    return *found;
  }
};

TEST_F(ScreeningRun, ListingScreensTheNewestUpToTheCap) {
  server_->set_script(listing_script());
  const auto run = run_screen(RepoSeed{kRepo}, config(100), kAnchors);
  ASSERT_TRUE(run.has_value()) << run.error();
  ASSERT_EQ(run->profiles.size(), 100u);
  EXPECT_EQ(run->profiles.front().login, "s249");
  EXPECT_EQ(run->profiles.back().login, "s150");
  EXPECT_EQ(run->meta.source, "stargazers");
  EXPECT_EQ(run->meta.total, 250u);
  EXPECT_EQ(run->meta.note, "screened 100 most-recent of 250 stargazers (max_stargazers cap)");
  EXPECT_FALSE(run->meta.rate_limited);
  EXPECT_FALSE(run->meta.derived_keywords.has_value());
  EXPECT_FALSE(run->meta.derived_stack.has_value());

  // Flagged: s249, s200, s151; follower lookups add the 8 most-starred, s240 to s233; the two
  // stack matches s249 and s200 are probed.
  const std::size_t flagged = 3;
  const std::size_t lookups = flagged + 8;
  const std::size_t probed = 2;
  EXPECT_EQ(seen("/users/[^/]+").size(), lookups);
  EXPECT_EQ(seen("/users/[^/]+/events/public\\?per_page=100").size(), flagged);
  EXPECT_EQ(seen("/search/code\\?.*").size(), 4u);
  EXPECT_EQ(run->meta.api_calls, 250 / 100 + 1 + 100 + 4 + lookups + flagged + 6 * probed);
  EXPECT_TRUE(profile_named(*run, "s249").colocation.has_value());
  EXPECT_FALSE(profile_named(*run, "s151").colocation.has_value());

  EXPECT_EQ(seen("/users/[^/]+/repos\\?sort=pushed&per_page=100&page=.*"), Strings{});
  EXPECT_EQ(seen("/users/s230/repos.*").size(), 1u);
  const UserProfile& many = profile_named(*run, "s230");
  EXPECT_EQ(many.total_repos, 100u);
  EXPECT_TRUE(many.repos_capped);
  const UserProfile& missing = profile_named(*run, "s180");
  EXPECT_EQ(missing.total_repos, 0u);
  EXPECT_FALSE(missing.repos_capped);
  EXPECT_TRUE(std::ranges::none_of(run->profiles, [](const UserProfile& p) { return p.login == "OWNER"; }));
}

TEST_F(ScreeningRun, ListingRateLimitStopsProfilingButEnriches) {
  Json script = listing_script();
  on(script, listing_of(stargazer(209)), Json{{"message", "API rate limit exceeded for 127.0.0.1."}}, 403);
  on(script, "/users/s249/events/public?per_page=100",
     Json::array({Json{{"type", "PushEvent"}, {"repo", Json{{"name", "other/project"}}}}}));
  server_->set_script(script);
  const auto run = run_screen(RepoSeed{kRepo}, config(100), kAnchors);
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(run->profiles.size(), 40u);
  EXPECT_EQ(run->profiles.back().login, "s210");
  EXPECT_TRUE(run->meta.rate_limited);
  EXPECT_EQ(run->meta.note, "GitHub rate limit hit after 40 of 100 stargazers \u2014 retry later or set max_stargazers");
  EXPECT_EQ(seen("/users/s20[0-8]/repos.*"), Strings{});
  EXPECT_EQ(seen("/search/code\\?.*").size(), 4u);
  EXPECT_EQ(profile_named(*run, "s249").active_elsewhere, Strings{"other/project"});
  EXPECT_GT(run->profiles.back().recency_pct + run->profiles.front().recency_pct, 0.0);
}

TEST_F(ScreeningRun, ListingFailures) {
  const std::string advice =
      "\n\nListing stargazers over the REST API needs a classic token with the `repo` scope, or a fine-grained PAT "
      "granting Contents: Read and write on owner/TinySet \u2014 GitHub gates the public star list behind "
      "`contents=write`. To avoid widening the token, seed the screen with `users=` instead: `gh api "
      "repos/owner/TinySet/stargazers --paginate --jq '.[].login'` produces the login list, and `users=` seeding "
      "needs no repo permission. The only loss is the auto-derivation of keywords/stack from the seed repo \u2014 "
      "pass `keywords=`/`stack=` explicitly to replace it.";
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"forbidden", 403, "Must have push access", "GitHub API forbidden: Must have push access" + advice},
      {"other failure", 404, "{}", "GitHub API error: HTTP status 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json script = Json::object();
    on_text(script, kStargazers, c.body, c.status);
    server_->set_script(script);
    const auto run = run_screen(RepoSeed{kRepo}, config(100), kAnchors);
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error(), c.error);
  }
}

TEST_F(ScreeningRun, ListingCapOfZeroScreensNobody) {
  server_->set_script(listing_script());
  const auto run = run_screen(RepoSeed{kRepo}, config(0), kAnchors);
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_TRUE(run->profiles.empty());
  EXPECT_EQ(run->meta.total, 250u);
  EXPECT_EQ(run->meta.note, "screened 0 most-recent of 250 stargazers (max_stargazers cap)");
  EXPECT_EQ(seen("/users/.*"), Strings{});
}

TEST_F(ScreeningRun, ListingOfOnlyTheOwnerIsEmpty) {
  Json script = Json::object();
  on(script, kStargazers, Json::array({Json{{"login", "Owner"}}, Json{{"id", 3}}, Json(7)}));
  server_->set_script(script);
  const auto run = run_screen(RepoSeed{kRepo}, config(std::nullopt), kAnchors);
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_TRUE(run->profiles.empty());
  EXPECT_EQ(run->meta.total, 0u);
  EXPECT_FALSE(run->meta.note.has_value());
  EXPECT_EQ(run->meta.api_calls, 1u + 4u);
}

}  // namespace run_test
}  // namespace vireo::screening
