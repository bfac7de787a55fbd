/*
 * Runs the discussion functions against a scripted local GitHub server and checks both their
 * result and the request they sent. Fetching gives a normalised JSON record or a typed error,
 * while searching and listing give display text, failures included. A script maps a GraphQL
 * operation name, or "*" for any request, to an answer. Setting a script also starts a new request
 * log, so each check of sent variables or query text refers to the call made just before it. The
 * last table tests the search qualifiers alone, without a server.
 */
#include "vireo/github/discussions.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cadentia/support/scoped_env.hpp"
#include "vireo/github/github_test_server.hpp"
#include "vireo/github/search_qualifiers.hpp"

namespace vireo::github {
namespace {

using Json = nlohmann::json;
using Kind = DiscussionError::Kind;

class Discussions : public testing::GithubServerTest {
 protected:
  // Lives as long as each test, so requests have a token unless a test clears it.
  cadentia::testing::ScopedEnv token_{"GITHUB_TOKEN", "t"};

  // The variables of the one request seen since the script was set.
  static Json sent_variables() {
    // More than one request is reported as a failure, and none gives a null value instead of
    // reading past the end. The logged body is itself JSON text, hence the second parse.
    const auto requests = server_->requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? Json() : Json::parse(requests[0]["body"].get<std::string>())["variables"];
  }
  static std::string sent_query() {
    const auto requests = server_->requests();
    return requests.empty() ? "" : Json::parse(requests[0]["body"].get<std::string>())["query"].get<std::string>();
  }
};

TEST_F(Discussions, Fetch) {
  // The input mixes valid and odd values: a null author, an empty login, a label whose name is a
  // number, a blank reply body, and a comment without association, date or body.
  const Json discussion = {
      {"number", 7}, {"title", "Idea"}, {"body", "  Body \n"}, {"author", {{"login", "ann"}}},
      {"authorAssociation", "MEMBER"}, {"createdAt", "2025-03-01T10:00:00Z"}, {"updatedAt", "2025-03-02T10:00:00Z"},
      {"url", "https://github.com/a/b/discussions/7"}, {"closed", true}, {"locked", false}, {"answer", {{"id", "X"}}},
      {"labels", {{"nodes", Json::array({{{"name", "p0"}}, {{"name", 5}}, {{"name", "ui"}}})}}},
      {"category", {{"name", "Ideas"}}},
      {"comments",
       {{"totalCount", 140},
        {"nodes", Json::array({{{"author", nullptr}, {"authorAssociation", "NONE"}, {"createdAt", "c1"}, {"body", "hi"},
                                {"isAnswer", true}, {"replies", {{"nodes", Json::array({{{"author", {{"login", ""}}}, {"body", " "}}})}}}},
                               {{"author", {{"login", "bo"}}}, {"isAnswer", false}, {"replies", {{"nodes", Json::array()}}}}})}}}};
  server_->set_script({{"GRAPHQL Discussion", {{"json", {{"data", {{"repository", {{"discussion", discussion}}}}}}}}}});
  const auto record = fetch_discussion_graphql("a/b", 7);
  ASSERT_TRUE(record.has_value()) << record.error().text;
  // A null author becomes "(deleted)" but an empty login stays empty. Bodies are trimmed, and a
  // blank or missing one becomes null. The count is GitHub's total of 140, not the 2 comments
  // received. The keys is_answer and replies appear only when true or non-empty, and the numeric
  // label is dropped.
  const Json expected = {
      {"answered", true}, {"author", "ann"}, {"author_association", "MEMBER"}, {"body", "Body"}, {"category", "Ideas"},
      {"comment_count", 140},
      {"comments",
       Json::array({{{"author", "(deleted)"}, {"author_association", "NONE"}, {"body", "hi"}, {"created_at", "c1"},
                     {"is_answer", true},
                     {"replies", Json::array({{{"author", ""}, {"author_association", ""}, {"body", nullptr}, {"created_at", ""}}})}},
                    {{"author", "bo"}, {"author_association", ""}, {"body", nullptr}, {"created_at", ""}}})},
      {"created_at", "2025-03-01T10:00:00Z"}, {"labels", Json::array({"p0", "ui"})}, {"number", 7}, {"repo", "a/b"},
      {"state", "closed"}, {"title", "Idea"}, {"type", "discussion"}, {"updated_at", "2025-03-02T10:00:00Z"},
      {"url", "https://github.com/a/b/discussions/7"}};
  // The library sorts object keys by default, so equal records give equal text whatever the order
  // of insertion, and a failure prints both in full.
  EXPECT_EQ(record->dump(), expected.dump());
  EXPECT_EQ(sent_variables().dump(), R"({"number":7,"owner":"a","repo":"b"})");
  EXPECT_TRUE(sent_query().starts_with("query Discussion($owner: String!, $repo: String!, $number: Int!)"));

  // The opposite case: a null answer and an empty category name leave their keys out, while
  // missing labels and comments still give an empty array and 0.
  server_->set_script({{"GRAPHQL Discussion",
                        {{"json", {{"data", {{"repository", {{"discussion", {{"closed", false}, {"answer", nullptr},
                                                                             {"category", {{"name", ""}}}}}}}}}}}}}});
  const auto open = fetch_discussion_graphql("a/b", 7);
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ((*open)["state"], "open");
  EXPECT_FALSE(open->contains("answered"));
  EXPECT_FALSE(open->contains("category"));
  EXPECT_EQ((*open)["labels"], Json::array());
  EXPECT_EQ((*open)["comment_count"], 0);
}

TEST_F(Discussions, FetchFailures) {
  const std::string not_found = "Discussion #7 not found in a/b";
  const struct {
    const char* name;
    Json answer;
    Kind kind;
    // The first four answers all count as not found: with data present, a null or absent
    // repository or discussion decides, even beside an errors list. A bad status or an answer
    // without data is a failed request instead.
    std::string text;
  } cases[] = {
      {"null discussion", {{"json", {{"data", {{"repository", {{"discussion", nullptr}}}}}}}}, Kind::kNotFound, not_found},
      {"no discussion key", {{"json", {{"data", {{"repository", Json::object()}}}}}}, Kind::kNotFound, not_found},
      {"no repository", {{"json", {{"data", Json::object()}}}}, Kind::kNotFound, not_found},
      {"an errors answer", {{"json", {{"data", {{"repository", nullptr}}}, {"errors", Json::array({{{"message", "Could not resolve"}}})}}}},
       Kind::kNotFound, not_found},
      {"502", {{"status", 502}, {"body", "down"}}, Kind::kRequestFailed, "GitHub GraphQL error (502): down"},
      {"no data", {{"json", Json::object()}}, Kind::kRequestFailed, "GitHub GraphQL: no 'data' in response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->set_script({{"GRAPHQL Discussion", c.answer}});
    const auto record = fetch_discussion_graphql("a/b", 7);
    ASSERT_FALSE(record.has_value());
    EXPECT_EQ(record.error().kind, c.kind);
    EXPECT_EQ(record.error().text, c.text);
  }
  // A repo without a slash is refused before anything is sent, as the empty request log shows.
  server_->set_script(Json::object());
  const auto invalid = fetch_discussion_graphql("ab", 7);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().text, "Invalid repo format for GraphQL");
  EXPECT_TRUE(server_->requests().empty());
  // Both variables have to be cleared, as either could supply a token. They stay cleared until the
  // test ends, so this case comes last.
  cadentia::testing::ScopedEnv no_token("GITHUB_TOKEN", nullptr);
  cadentia::testing::ScopedEnv no_gh_token("GH_TOKEN", nullptr);
  const auto tokenless = fetch_discussion_graphql("a/b", 7);
  ASSERT_FALSE(tokenless.has_value());
  EXPECT_EQ(tokenless.error().kind, Kind::kRequestFailed);
}

// A search or list node.
Json node(Json number, const char* created, Json comments, bool answered = false, bool closed = false) {
  // The number and comment count are Json, so a test can pass null; a null answer stands for an
  // unanswered discussion.
  return {{"number", number},
          {"title", "T"},
          {"author", {{"login", "ann"}}},
          {"createdAt", created},
          {"closed", closed},
          {"comments", {{"totalCount", comments}}},
          {"category", {{"name", "Q&A"}}},
          {"labels", {{"nodes", Json::array({{{"name", "bug"}}, {{"name", "ui"}}})}}},
          {"answer", answered ? Json{{"id", "x"}} : Json(nullptr)}};
}

TEST_F(Discussions, SearchList) {
  const Json search = {{"json",
                        {{"data",
                          {{"search",
                            {{"discussionCount", 12},
                             {"nodes", Json::array({node(3, "2025-01-02T00:00:00Z", 1, true), node(0, "x", 2), "junk",
                                                    node(4, "2025-01", 2)})}}}}}}}};
  server_->set_script({{"GRAPHQL DiscussionSearch", search}});
  // The heading counts the nodes as received, 4, and takes 12 from discussionCount, but the node
  // numbered 0 and the string get no line. A date shorter than 10 characters, such as "2025-01",
  // is shown as empty, and a single comment is written without the plural s.
  EXPECT_EQ(search_discussions_graphql("a/b", "bug", "all", 500, std::nullopt),
            "4 discussions (of 12) for \"bug\" in a/b:\n"
            "  #3 [Q&A] [bug, ui] [answered] T \u2014 ann (2025-01-02, 1 comment)\n"
            "  #4 [Q&A] [bug, ui] T \u2014 ann (, 2 comments)");
  // The limit of 500 is lowered to 100, and "all" adds no state qualifier.
  EXPECT_EQ(sent_variables().dump(), R"({"first":100,"q":"bug repo:a/b"})");

  server_->set_script({{"GRAPHQL DiscussionSearch", {{"json", {{"data", {{"search", {{"nodes", Json::array()}}}}}}}}}});
  EXPECT_EQ(search_discussions_graphql("a/b", "bug", "open", 0, "p0, needs triage,,"),
            "No discussion results for \"bug\" in a/b.");
  // Empty parts of the label list are skipped, and a label with a space is put in quotes, which
  // the JSON text shows escaped. A limit of 0 is sent as it is.
  EXPECT_EQ(sent_variables().dump(), R"({"first":0,"q":"bug repo:a/b state:open label:p0 label:\"needs triage\""})");

  // The date is the first 10 bytes. In the first node the two-byte character starts after them and
  // is cut off cleanly; in the second it spans bytes 10 and 11, so the date is left empty.
  const Json list = {{"json",
                      {{"data",
                        {{"repository",
                          {{"discussions",
                            {{"nodes", Json::array({node(nullptr, "2025-01-02\u00e9", 0, false, true),
                                                    node(9, "2025-01-0\u00e9", 3)})}}}}}}}}}};
  server_->set_script({{"GRAPHQL DiscussionList", list}});
  // A null number is listed as #0 here, unlike the node numbered 0 in the search. Zero comments
  // are left out of the brackets.
  EXPECT_EQ(list_discussions_graphql("a/b", "all", "updated", 20),
            "2 discussions in a/b (all):\n"
            "  #0 [Q&A] [bug, ui] [closed] T \u2014 ann (2025-01-02)\n"
            "  #9 [Q&A] [bug, ui] T \u2014 ann (, 3 comments)");
  EXPECT_EQ(sent_variables().dump(), R"({"first":20,"owner":"a","repo":"b","states":null})");
  EXPECT_NE(sent_query().find("orderBy: {field: UPDATED_AT, direction: DESC}"), std::string::npos);

  const struct {
    const char* state;
    const char* sort;
    const char* states;
    const char* field;
  } orders[] = {{"open", "created", R"(["OPEN"])", "CREATED_AT"},
                {"closed", "comments", R"(["CLOSED"])", "CREATED_AT"},
                {"Open", "Updated", "null", "CREATED_AT"}};
  for (const auto& o : orders) {
    SCOPED_TRACE(o.state);
    // A null repository reads as an empty list, not as an error.
    server_->set_script({{"GRAPHQL DiscussionList", {{"json", {{"data", {{"repository", nullptr}}}}}}}});
    EXPECT_EQ(list_discussions_graphql("a/b", o.state, o.sort, 150), std::string("No ") + o.state + " discussions in a/b.");
    EXPECT_EQ(sent_variables()["states"].dump(), o.states);
    // The limit of 150 is capped at 100 here too.
    EXPECT_EQ(sent_variables()["first"], 100);
    EXPECT_NE(sent_query().find(std::string("field: ") + o.field), std::string::npos);
  }

  server_->set_script(Json::object());
  EXPECT_EQ(list_discussions_graphql("ab", "open", "created", 20), "Invalid repo format: ab");
  EXPECT_TRUE(server_->requests().empty());
  server_->set_script({{"*", {{"status", 500}, {"body", "oops"}}}});
  EXPECT_EQ(search_discussions_graphql("a/b", "q", "all", 5, std::nullopt), "GitHub GraphQL error (500): oops");
}

TEST(SearchQualifiers, Table) {
  // Each suffix begins with a space because it is appended straight to the search words. Only "pr"
  // and "issue" give a type, and only lower-case "open" and "closed" a state; other values are
  // dropped without an error. Labels are trimmed of Unicode spaces as well, so the part holding
  // only U+3000 counts as empty and vanishes.
  const struct {
    const char* kind;
    const char* state;
    std::optional<std::string> labels;
    const char* suffix;
  } cases[] = {
      {"pr", "open", std::nullopt, " repo:o/r type:pr state:open"},
      {"issue", "closed", "", " repo:o/r type:issue state:closed"},
      {"discussion", "all", " a ,b c,\u3000,", " repo:o/r label:a label:\"b c\""},
      {"PR", "Open", "x", " repo:o/r label:x"},
  };
  for (const auto& c : cases) EXPECT_EQ(build_search_qualifiers("o/r", c.kind, c.state, c.labels), c.suffix);
}

}  // namespace
}  // namespace vireo::github
