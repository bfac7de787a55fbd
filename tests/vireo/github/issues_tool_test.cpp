#include "vireo/github/issues_tool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cadentia/support/scoped_env.hpp"
#include "vireo/github/client.hpp"
#include "vireo/github/detail/fetch_reply.hpp"
#include "vireo/github/element_cache.hpp"
#include "vireo/github/github_test_server.hpp"
#include "vireo/server/server/mcp_server.hpp"
#include "vireo/support/tool_call.hpp"

namespace vireo::github::issues_tool_test {
namespace {

using Json = nlohmann::json;
using server::server::McpServer;

constexpr const char* kTitle = "Crash on start";

// A fenced block long enough for compaction to collapse it into "cb_1".
std::string long_code_block() {
  std::string block = "```\n";
  for (int i = 1; i <= 25; ++i) block += fmt::format("step {}\n", i);
  return block + "```";
}

// The answers of a fetch of issue `number` of a/b; its first request waits at `gate` when given.
Json thread_script(int number, std::optional<std::string> gate = std::nullopt) {
  const Json issue = {{"number", number},
                      {"title", kTitle},
                      {"state", "open"},
                      {"user", {{"login", "ann"}}},
                      {"created_at", "2025-01-02T03:04:05Z"},
                      {"body", "It fails:\n" + long_code_block()}};
  const std::string path = fmt::format("GET /repos/a/b/issues/{}", number);
  Json script = {{path, {{"json", issue}}},
                 {path + "/comments", {{"json", Json::array()}}},
                 {path + "/timeline", {{"json", Json::array()}}}};
  if (gate) {
    script[path]["gate"] = *gate;
    script["gates"] = {{*gate, 2}};
  }
  return script;
}

class GithubIssuesTool : public testing::GithubServerTest {
 protected:
  // A server with github_issues alone, on this test's cache, whose default repository is a/b.
  static std::shared_ptr<McpServer> server_on(SharedElementCache cache) {
    auto server = *McpServer::create(server::server::ServerOptions::from_manifest(nullptr, "test"));
    register_github_issues(*server, std::move(cache), [] { return std::optional<std::string>("a/b"); });
    return server;
  }

  // The reply of one call (arguments as JSON text, or none); `is_error` says how it is marked.
  std::string call(std::optional<std::string> arguments, bool is_error = false) const {
    test_support::ToolCaller caller;
    const auto result = caller.call(
        *mcp_, "github_issues", arguments ? std::optional(*common::json::Value::parse(*arguments)) : std::nullopt);
    EXPECT_TRUE(result.has_value());
    EXPECT_EQ(result->is_error, is_error);
    return test_support::text_of(*result);
  }

  cadentia::testing::ScopedEnv token_{"GITHUB_TOKEN", "t"};
  SharedElementCache cache_ = std::make_shared<ElementCache>();
  std::shared_ptr<McpServer> mcp_ = server_on(cache_);
};

TEST_F(GithubIssuesTool, DrillDownAndFetch) {
  EXPECT_EQ(call(R"({"number": 42, "element_id": "cb_1"})"),
            "Element 'cb_1' not found for a/b#42.\nNo cached elements. Call github_issues with this number first "
            "(without element_id).");
  EXPECT_EQ(call(R"({"element_id": "cb_1"})"), "element_id requires `number=N` (the issue/PR being drilled into).");
  EXPECT_EQ(call(R"({"element_id": "cb_1", "repo_name": "a/b/c"})"),
            "Invalid repo name. Use 'org/repo' format, e.g. 'numpy/numpy'.");
  EXPECT_TRUE(call(R"({"number": "5"})", true).starts_with("invalid arguments: "));
  EXPECT_TRUE(call(R"({"kind": null})", true).starts_with("invalid arguments: "));
  EXPECT_TRUE(server_->requests().empty());

  server_->set_script(thread_script(5));
  const std::string fetched = call(R"({"number": 5, "query": "crash"})");
  EXPECT_NE(fetched.find(kTitle), std::string::npos) << fetched;
  EXPECT_NE(fetched.find("cb_1"), std::string::npos) << fetched;
  ASSERT_FALSE(server_->targets().empty());
  EXPECT_EQ(server_->targets().front(), "/repos/a/b/issues/5");
  const Json element = Json::parse(call(R"({"number": 5, "element_id": "cb_1", "lines": "2-3"})"));
  EXPECT_EQ(element["type"], "code_block");
  EXPECT_EQ(element["content"], "step 2\nstep 3");

  server_->set_script(thread_script(5));
  cache_->store_fetch("a/b", 5, R"({"overflow": {}, "comment_3": {}, "cb_1": {}, "_n": 3})");
  EXPECT_EQ(call(R"({"number": 5})"),
            "Cached a/b#5 \u2014 3 elements available: cb_1, comment_3, overflow\nUse element_id='...' to drill "
            "down, or refresh=true to re-fetch.");
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_EQ(call(R"({"number": 5, "refresh": true})"), fetched);
  EXPECT_EQ(server_->targets().front(), "/repos/a/b/issues/5");
  EXPECT_EQ(cache_->element_ids("a/b", 5), (std::vector<std::string>{"cb_1"}));
}

TEST_F(GithubIssuesTool, AThreadWithoutElementsIsFetchedAgain) {
  cache_->store_fetch("a/b", 5, "{}");
  server_->set_script(thread_script(5));
  call(R"({"number": 5, "repo_name": "a/b"})");
  EXPECT_EQ(server_->targets().front(), "/repos/a/b/issues/5");
  server_->set_script({{"GET /repos/a/b/issues/5", {{"status", 500}, {"body", "down"}}}});
  cache_->store_fetch("a/b", 5, R"({"cb_4": {}})");
  EXPECT_NE(call(R"({"number": 5, "refresh": true})").find("500"), std::string::npos);
  EXPECT_EQ(cache_->element_ids("a/b", 5), (std::vector<std::string>{"cb_4"})) << "a failed fetch keeps the cache";
}

Json search_answer(Json items) { return {{"json", {{"total_count", items.size()}, {"items", std::move(items)}}}}; }

Json discussion_answer(Json nodes) {
  return {{"json", {{"data", {{"search", {{"discussionCount", nodes.size()}, {"nodes", std::move(nodes)}}}}}}}};
}

TEST_F(GithubIssuesTool, SearchJoinsTheKinds) {
  const Json issue = {{"number", 1}, {"title", "Crash"}, {"user", {{"login", "ann"}}}, {"created_at", "2025-01-02"}};
  Json pull = issue;
  pull["number"] = 2;
  pull["pull_request"] = Json::object();
  const Json discussion = {{"number", 3}, {"title", "Why"}, {"author", {{"login", "bo"}}}, {"createdAt", "2025-01-03"}};
  // A braced {issue} would be the item itself under one compiler and a list of it under another.
  const Json one_issue = Json::array({issue});
  const Json one_pull = Json::array({pull});
  const Json one_discussion = Json::array({discussion});
  const std::string issues = "1 result (of 1) for \"crash\" in a/b:\n  #1 Crash \u2014 ann (2025-01-02)";
  const std::string pulls = "1 result (of 1) for \"crash\" in a/b:\n  #2 [PR] Crash \u2014 ann (2025-01-02)";
  const std::string discussions = "1 discussion (of 1) for \"crash\" in a/b:\n  #3 Why \u2014 bo (2025-01-03)";
  const std::string none = "No results for \"crash\" in a/b.";
  const struct {
    const char* name;
    const char* kind;
    Json issue_items;  // answers the first search, the pull-request items the second
    Json pull_items;
    Json nodes;
    std::string reply;
    std::vector<std::string> keys;  // the requests' script keys in order
  } cases[] = {
      {"all found", "all", one_issue, one_pull, one_discussion, issues + "\n\n" + pulls + "\n\n" + discussions,
       {"GET /search/issues", "GET /search/issues", "GRAPHQL DiscussionSearch"}},
      {"discussions alone", "all", Json::array(), Json::array(), one_discussion, discussions,
       {"GET /search/issues", "GET /search/issues", "GRAPHQL DiscussionSearch"}},
      {"nothing anywhere", "all", Json::array(), Json::array(), Json::array(), none,
       {"GET /search/issues", "GET /search/issues", "GRAPHQL DiscussionSearch"}},
      {"pulls alone", "all", Json::array(), one_pull, Json::array(), pulls,
       {"GET /search/issues", "GET /search/issues", "GRAPHQL DiscussionSearch"}},
      {"issues and discussions", "Issue", one_issue, Json::array(), one_discussion, issues + "\n\n" + discussions,
       {"GET /search/issues", "GET /search/issues", "GRAPHQL DiscussionSearch"}},
      {"issue", "issue", one_issue, one_pull, one_discussion, issues, {"GET /search/issues"}},
      {"pr", "pr", Json::array(), one_pull, one_discussion, none, {"GET /search/issues"}},
      {"discussion", "discussion", one_issue, one_pull, one_discussion, discussions, {"GRAPHQL DiscussionSearch"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->set_script({{"GET /search/issues", {search_answer(c.issue_items), search_answer(c.pull_items)}},
                         {"GRAPHQL DiscussionSearch", discussion_answer(c.nodes)}});
    EXPECT_EQ(call(fmt::format(R"({{"query": "crash", "kind": "{}", "number": null}})", c.kind)), c.reply);
    const auto requests = server_->requests();
    std::vector<std::string> keys;
    for (const auto& request : requests) keys.push_back(request["key"]);
    EXPECT_EQ(keys, c.keys);
    for (const auto& request : requests) EXPECT_FALSE(request["query"].contains("sort")) << request;
  }
  server_->set_script({{"GET /search/issues", search_answer(Json::array())}});
  call(R"({"query": "crash", "kind": "pr", "sort": "comments", "state": "closed", "limit": 5})");
  EXPECT_EQ(server_->requests().front()["query"],
            Json({{"per_page", "5"}, {"q", "crash repo:a/b type:pr state:closed"}, {"sort", "comments"}}));
}

TEST_F(GithubIssuesTool, ListSortsByCreation) {
  const std::string open_items = "/repos/a/b/issues?state=open&sort=created&direction=desc&per_page=20";
  for (const auto& arguments : {std::optional<std::string>(), std::optional<std::string>("{}")}) {
    server_->set_script({{"GET /repos/a/b/issues", {{"json", Json::array()}}}});
    call(arguments);
    EXPECT_EQ(server_->targets(), (std::vector<std::string>{open_items}));
  }
  server_->set_script({{"GET /repos/a/b/issues", {{"json", Json::array()}}}});
  call(R"({"sort": "updated", "state": "all", "kind": "issue"})");
  EXPECT_EQ(server_->targets().front(), "/repos/a/b/issues?state=all&sort=updated&direction=desc&per_page=20");
  server_->set_script({});
  EXPECT_EQ(call(R"({"repo_name": "a"})"), "Invalid repo name. Use 'org/repo' format, e.g. 'numpy/numpy'.");
  EXPECT_TRUE(server_->requests().empty());
}

TEST(GithubIssuesCap, Table) {
  const std::string notice_tail =
      " lines \u2014 truncated]\nUse element_id='overflow' with lines='N-M' or grep='pattern' to explore the full "
      "result.";
  const struct {
    const char* name;
    std::string text;
    std::string prefix;  // empty: the text is the reply
  } cases[] = {
      {"at the threshold", std::string(100'000, 'x'), ""},
      {"no line break", std::string(100'001, 'x'), std::string(40'000, 'x')},
      {"a break at byte 0", "\n" + std::string(100'000, 'x'), "\n" + std::string(39'999, 'x')},
      {"whole lines", std::string(39'000, 'a') + "\n" + std::string(70'000, 'b'), std::string(39'000, 'a')},
      {"a character across the cap", std::string(39'999, 'x') + "\xc3\xa9" + std::string(70'000, 'y'),
       std::string(39'999, 'x')},
      {"a character up to the cap", std::string(39'998, 'x') + "\xc3\xa9" + std::string(70'000, 'y'),
       std::string(39'998, 'x') + "\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ElementCache cache;
    cache.store_fetch("a/b", 5, R"({"cb_1": {"type": "code_block", "content": "x"}})");
    const std::string reply = detail::fetch_reply(cache, "a/b", 5, c.text);
    if (c.prefix.empty()) {
      EXPECT_EQ(reply, c.text);
      EXPECT_EQ(cache.element_ids("a/b", 5), (std::vector<std::string>{"cb_1"}));
      continue;
    }
    const auto lines = std::count(c.text.begin(), c.text.end(), '\n') + 1;
    EXPECT_EQ(reply, fmt::format("{}\n\n... [{} chars, {}{}", c.prefix, c.text.size(), lines, notice_tail));
    EXPECT_EQ(cache.element_ids("a/b", 5), (std::vector<std::string>{"cb_1", "overflow"}));
    const Json overflow = Json::parse(cache.retrieve("a/b", 5, "overflow", std::nullopt, std::nullopt, 3));
    EXPECT_EQ(overflow, Json({{"content", c.text}, {"total_chars", c.text.size()}, {"total_lines", lines},
                              {"type", "overflow"}}));
  }
}

// A FETCH waiting on GitHub leaves the cache free: the drill-down below answers while the fetch's
// first request is held at a gate that only the test's own later request opens.
TEST_F(GithubIssuesTool, ADrillDownDoesNotWaitForAFetch) {
  cache_->store_fetch("c/d", 1, R"({"cb_1": {"type": "code_block", "content": "cached"}})");
  Json script = thread_script(9, "slow");
  script["GET /release"] = {{"gate", "slow"}, {"json", Json::object()}};
  server_->set_script(script);
  std::string fetched;
  std::thread fetch([&] { fetched = call(R"({"number": 9})"); });
  const auto arrived = [&] {
    const auto targets = server_->targets();
    return std::find(targets.begin(), targets.end(), "/repos/a/b/issues/9") != targets.end();
  };
  for (int polls = 0; polls < 4000 && !arrived(); ++polls) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::string drilled = call(R"({"number": 1, "repo_name": "c/d", "element_id": "cb_1"})");
  EXPECT_TRUE(gh_get("release").has_value());
  fetch.join();
  EXPECT_EQ(Json::parse(drilled)["content"], "cached");
  EXPECT_NE(fetched.find(kTitle), std::string::npos) << fetched;
}

}  // namespace
}  // namespace vireo::github::issues_tool_test
