#include "vireo/github/listing.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cadentia/support/scoped_env.hpp"
#include "vireo/github/github_test_server.hpp"

namespace vireo::github::listing_test {
namespace {

using Json = nlohmann::json;

Json item(int number, const char* title, Json extra = Json::object()) {
  Json value = {{"number", number}, {"title", title}, {"user", {{"login", "ann"}}}, {"created_at", "2025-01-02T03:04:05Z"}};
  value.update(extra);
  return value;
}

Json pull(int number, const char* title, Json extra = Json::object()) {
  extra["pull_request"] = Json::object();
  return item(number, title, std::move(extra));
}

TEST(IssueLine, Table) {
  const struct {
    const char* name;
    Json item;
    std::string line;
  } cases[] = {
      {"labels and one comment", item(1, "Crash", {{"labels", Json::array({{{"name", "bug"}}, {{"name", "P0"}}})}, {"comments", 1}}),
       "  #1 [bug, P0] Crash \u2014 ann (2025-01-02, 1 comment)"},
      {"two comments", item(1, "Crash", {{"comments", 2}}), "  #1 Crash \u2014 ann (2025-01-02, 2 comments)"},
      {"no comments", item(1, "Crash", {{"comments", 0}}), "  #1 Crash \u2014 ann (2025-01-02)"},
      {"comments as text", item(1, "Crash", {{"comments", "4"}}), "  #1 Crash \u2014 ann (2025-01-02)"},
      {"a short date", item(1, "Crash", {{"created_at", "2025-01"}}), "  #1 Crash \u2014 ann (2025-01)"},
      {"a character across byte 10", item(1, "Crash", {{"created_at", "2025-01-0\u00e9x"}}),
       "  #1 Crash \u2014 ann (2025-01-0\u00e9x)"},
      {"no date", item(1, "Crash", {{"created_at", nullptr}}), "  #1 Crash \u2014 ann ()"},
      {"unnamed labels", item(1, "Crash", {{"labels", Json::array({Json::object(), "bug", {{"name", 1}}})}}),
       "  #1 Crash \u2014 ann (2025-01-02)"},
      {"nothing", Json::array(), "  #0  \u2014 (deleted) ()"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_issue_line(c.item), c.line);
  }
  EXPECT_EQ(format_label_tags(item(1, "x", {{"labels", Json::array({{{"name", "a b"}}})}})), " [a b]");
  EXPECT_EQ(format_label_tags(item(1, "x", {{"labels", "bug"}})), "");
}

class Listing : public testing::GithubServerTest {
 protected:
  cadentia::testing::ScopedEnv token_{"GITHUB_TOKEN", "t"};
};

TEST_F(Listing, Table) {
  const std::string issues = "/repos/a/b/issues?state=open&sort=created&direction=desc&per_page=";
  const std::string pulls = "/repos/a/b/pulls?state=open&sort=created&direction=desc&per_page=20";
  const struct {
    const char* name;
    std::string kind;
    std::string state;
    std::uint64_t limit;
    std::optional<std::string> labels;
    Json answer;
    std::string text;
    std::string target;
  } cases[] = {
      {"a limit above 100", "all", "open", 500, std::nullopt, {{"json", Json::array({item(1, "Crash")})}},
       "1 issue in a/b (open):\n  #1 Crash \u2014 ann (2025-01-02)", issues + "100"},
      {"issues of only pull requests", "issue", "open", 20, std::nullopt,
       {{"json", Json::array({pull(2, "Fix"), pull(3, "Docs")})}}, "No open issues in a/b.", issues + "20"},
      {"all marks pull requests", "all", "open", 20, std::nullopt,
       {{"json", Json::array({item(1, "Crash", {{"comments", 1}}), pull(2, "Fix", {{"labels", Json::array({{{"name", "ui"}}})}})})}},
       "2 issues in a/b (open):\n  #1 Crash \u2014 ann (2025-01-02, 1 comment)\n  #2 [ui] [PR] Fix \u2014 ann (2025-01-02)",
       issues + "20"},
      {"issues drop pull requests", "issue", "open", 20, std::nullopt,
       {{"json", Json::array({item(1, "Crash"), pull(2, "Fix"), item(3, "Hang")})}},
       "2 issues in a/b (open):\n  #1 Crash \u2014 ann (2025-01-02)\n  #3 Hang \u2014 ann (2025-01-02)", issues + "20"},
      {"the pull listing", "pr", "open", 20, "bug,P0",
       {{"json", Json::array({item(3, "Wip", {{"draft", true}, {"head", {{"ref", "feat"}}}, {"base", {{"ref", "main"}}}}),
                              item(4, "Other", {{"draft", "yes"}, {"head", {{"ref", "feat"}}}, {"created_at", nullptr}})})}},
       "2 pull requests in a/b (open):\n  #3 [draft] Wip \u2014 ann (2025-01-02) feat -> main\n  #4 Other \u2014 ann ()",
       pulls},
      {"labels go to issues", "issue", "open", 20, "bug,P0", {{"json", Json::array()}}, "No open issues in a/b.",
       issues + "20&labels=bug,P0"},
      {"empty labels are not sent", "all", "open", 20, "", {{"json", Json::array()}}, "No open issues in a/b.",
       issues + "20"},
      {"no pull requests", "pr", "closed", 20, std::nullopt, {{"json", Json::array()}},
       "No closed pull requests in a/b.", "/repos/a/b/pulls?state=closed&sort=created&direction=desc&per_page=20"},
      {"a state to encode", "all", "a b&c", 20, "x y", {{"json", Json::array()}}, "No a b&c issues in a/b.",
       "/repos/a/b/issues?state=a%20b%26c&sort=created&direction=desc&per_page=20&labels=x%20y"},
      {"an object answer", "all", "open", 20, std::nullopt, {{"json", {{"message", "x"}}}}, "Unexpected response format.",
       issues + "20"},
      {"a failed request", "all", "open", 20, std::nullopt, {{"status", 404}},
       "Not found: repos/a/b/issues?state=open&sort=created&direction=desc&per_page=20", issues + "20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->set_script({{"GET /repos/a/b/issues", c.answer}, {"GET /repos/a/b/pulls", c.answer}});
    const std::string text = list_issues_internal("a/b", c.kind, c.state, "created", c.limit, c.labels);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(server_->targets(), std::vector<std::string>{c.target});
  }
}

TEST_F(Listing, Discussions) {
  server_->set_script({{"GRAPHQL DiscussionList",
                        {{"json", {{"data", {{"repository", {{"discussions", {{"nodes", Json::array()}}}}}}}}}}}});
  EXPECT_EQ(list_issues_internal("a/b", "discussion", "open", "created", 20, "bug"), "No open discussions in a/b.");
  EXPECT_EQ(server_->requests().size(), 1u);
}

using Search = Listing;

TEST_F(Search, Table) {
  const Json found = {{"json", {{"total_count", 40}, {"items", Json::array({item(1, "Crash", {{"comments", 3}}), pull(2, "Fix")})}}}};
  const struct {
    const char* name;
    Json answers;
    std::string text;
    std::vector<long> waits;
  } cases[] = {
      {"results", found,
       "2 results (of 40) for \"crash\" in a/b:\n  #1 Crash \u2014 ann (2025-01-02, 3 comments)\n  #2 [PR] Fix \u2014 ann (2025-01-02)",
       {}},
      {"503 twice", Json::array({{{"status", 503}}, {{"status", 503}}, found}),
       "2 results (of 40) for \"crash\" in a/b:\n  #1 Crash \u2014 ann (2025-01-02, 3 comments)\n  #2 [PR] Fix \u2014 ann (2025-01-02)",
       {500, 1000}},
      {"503 four times", {{"status", 503}, {"body", "busy"}}, "GitHub search error: HTTP status 503", {500, 1000, 2000}},
      {"a validation failure", {{"status", 422}, {"body", R"({"message":"Validation Failed"})"}},
       R"(GitHub search validation error: {"message":"Validation Failed"})", {}},
      {"a rate limit", {{"status", 403}, {"body", R"({"message":"API RATE LIMIT exceeded"})"}},
       "GitHub API rate limit exceeded. Set GITHUB_TOKEN or GH_TOKEN for higher limits.", {}},
      {"forbidden with permissions",
       {{"status", 403}, {"body", "no"}, {"headers", {{"X-Accepted-GitHub-Permissions", " issues=read "}}}},
       "GitHub API forbidden: no (GitHub reports this endpoint requires x-accepted-github-permissions: issues=read "
       "\u2014 a fine-grained PAT must grant exactly those permissions, a classic token the matching scope)",
       {}},
      {"forbidden", {{"status", 403}, {"body", "no"}}, "GitHub API forbidden: no", {}},
      {"no items", {{"json", {{"total_count", 3}}}}, "No results for \"crash\" in a/b.", {}},
      {"items that are no list", {{"json", {{"items", Json::object()}}}}, "No results for \"crash\" in a/b.", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    waits_.clear();
    server_->set_script({{"GET /search/issues", c.answers}});
    EXPECT_EQ(search_issues_internal("a/b", "crash", "all", "all", std::nullopt, 20, std::nullopt), c.text);
    EXPECT_EQ(waits_, c.waits);
  }
}

TEST_F(Search, Request) {
  server_->set_script({{"GET /search/issues", {{"body", "{"}}}});
  EXPECT_TRUE(search_issues_internal("a/b", "crash", "all", "all", std::nullopt, 500, std::nullopt)
                  .starts_with("JSON parse error: "));
  search_issues_internal("a/b", "crash", "issue", "closed", "comments", 5, " needs triage ,,");
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["query"], Json({{"per_page", "100"}, {"q", "crash repo:a/b"}}));
  EXPECT_EQ(requests[1]["query"], Json({{"per_page", "5"},
                                        {"q", "crash repo:a/b type:issue state:closed label:\"needs triage\""},
                                        {"sort", "comments"}}));
  EXPECT_EQ(requests[1]["target"],
            "/search/issues?q=crash%20repo%3Aa%2Fb%20type%3Aissue%20state%3Aclosed%20label%3A%22needs%20triage%22"
            "&per_page=5&sort=comments");
  EXPECT_EQ(requests[0]["headers"]["authorization"], "Bearer t");
  EXPECT_EQ(requests[0]["headers"]["accept"], "application/vnd.github+json");
  EXPECT_EQ(requests[0]["headers"]["user-agent"], "vireo");
}

}  // namespace
}  // namespace vireo::github::listing_test
