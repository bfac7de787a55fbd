/*
 * Tests the GitHub client against a local scripted HTTPS server: single requests, paged lists,
 * GraphQL queries and plain downloads. Tokens and the API base come from the environment or the
 * fixture, and the base must be an https address that absolute URLs are checked against before
 * anything is sent. A script must be set before a call; afterwards the recorded requests show what
 * was sent, and `waits_` shows the delays between retries. Results are compared as text, so a
 * value and an error go through the same check.
 */
#include "vireo/github/client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cadentia/support/scoped_env.hpp"
#include "vireo/github/detail/agent.hpp"
#include "vireo/github/github_test_server.hpp"
#include "vireo/log/testing/scoped_capture.hpp"

namespace vireo::github {
namespace {

using Json = nlohmann::json;
using cadentia::testing::ScopedEnv;

// These fixtures add nothing of their own; they give the tests separate suite names over the same
// server setup.
class Token : public testing::GithubServerTest {};
class GhGet : public testing::GithubServerTest {};
class Bookends : public testing::GithubServerTest {};
class GraphQL : public testing::GithubServerTest {};
class PlainGet : public testing::GithubServerTest {};

constexpr const char* kRateLimit =
    "GitHub API rate limit exceeded. Set GITHUB_TOKEN or GH_TOKEN env var for higher limits.";

// A port on the loopback address that nothing listens on.
int closed_port() {
  // The address keeps port 0, so the system picks a free port at bind. getsockname then reads
  // which one, and closing the socket leaves it without a listener, so a connection is refused
  // unless something else takes the port meanwhile.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  // The port is stored in network byte order and must be converted before it goes into a URL.
  return ntohs(address.sin_port);
}

std::string header_of(const Json& request, const char* name) {
  // "(none)" tells a header that wasn't sent from one sent with an empty value. The tests look
  // names up in lower case.
  return request["headers"].contains(name) ? request["headers"][name].get<std::string>() : "(none)";
}

// The result as one text: the value's JSON, or "error: " and the failure.
std::string shown(const std::expected<Json, std::string>& result) {
  return result ? result->dump() : "error: " + result.error();
}

TEST_F(Token, Table) {
  // An empty GITHUB_TOKEN is a decision for no token, so GH_TOKEN isn't consulted. A value that
  // isn't UTF-8 counts as absent, and the lookup goes on to GH_TOKEN.
  const struct {
    const char* name;
    const char* github_token;  // null: unset
    const char* gh_token;
    const char* authorization;
  } cases[] = {
      {"empty GITHUB_TOKEN means none", "", "t", "(none)"},
      {"non-UTF-8 GITHUB_TOKEN falls to GH_TOKEN", "\xff\xfe", "t", "Bearer t"},
      {"GITHUB_TOKEN", "t", nullptr, "Bearer t"},
      {"none", nullptr, nullptr, "(none)"},
  };
  server_->set_script({{"*", {{"json", Json::array()}}}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv github_token("GITHUB_TOKEN", c.github_token);
    ScopedEnv gh_token("GH_TOKEN", c.gh_token);
    server_->set_script({{"*", {{"json", Json::array()}}}});
    ASSERT_TRUE(gh_get("user").has_value());
    // The paged call builds its requests separately from the test's point of view, so its headers
    // are checked as well.
    ASSERT_TRUE(gh_get_paginated_bookends("user", 0, 0).has_value());
    const auto requests = server_->requests();
    // One request from each of the two calls.
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
      EXPECT_EQ(header_of(request, "authorization"), c.authorization);
      EXPECT_EQ(header_of(request, "accept"), "application/vnd.github+json");
      EXPECT_EQ(header_of(request, "user-agent"), "vireo");
    }
  }
}

TEST_F(Token, NeverInAnEventOrAText) {
  const std::string token = "tok-5ecret-91";
  ScopedEnv github_token("GITHUB_TOKEN", token.c_str());
  // Has to exist before the first call, or that call's events would be missed.
  log::testing::ScopedCapture capture;
  std::vector<std::string> texts;
  // These statuses lead to different error texts, so several places where a token could slip into
  // a message are covered.
  for (const int status : {401, 403, 404, 500}) {
    server_->set_script({{"*", {{"status", status}, {"body", "refused"}}}});
    texts.push_back(shown(gh_get("user")));
    texts.push_back(shown(gh_get_paginated_bookends("user", 5, 5)));
    texts.push_back(shown(gh_graphql("query Q { viewer { login } }", Json::object())));
  }
  for (const auto& text : texts) EXPECT_EQ(text.find(token), std::string::npos) << text;
  for (const auto& event : capture.events()) {
    EXPECT_EQ(event.message.find(token), std::string::npos);
    // A token could also be logged as a field's value, so the message alone isn't enough.
    for (const auto& field : event.fields) EXPECT_EQ(field.text.find(token), std::string::npos);
  }
}

TEST_F(GhGet, Statuses) {
  const Json value = {{"ok", true}};
  // An array of answers is served one per request; a single answer serves them all. There are at
  // most three retries with doubling waits, 500, 1000 and 2000, so four 503s use up the attempts
  // and the last body, b4, is reported. A 403 that mentions a rate limit in any letter case gets
  // the fixed text, and a permission header of blanks is treated as missing.
  const struct {
    const char* name;
    Json answers;
    std::string expected;
    std::vector<long> waits;
  } cases[] = {
      {"three 503s then 200",
       Json::array({{{"status", 503}}, {{"status", 503}}, {{"status", 503}}, {{"json", value}}}),
       value.dump(),
       {500, 1000, 2000}},
      {"four 503s",
       Json::array({{{"status", 503}, {"body", "b1"}},
                    {{"status", 503}, {"body", "b2"}},
                    {{"status", 503}, {"body", "b3"}},
                    {{"status", 503}, {"body", "b4"}}}),
       "error: GitHub API error (503): b4",
       {500, 1000, 2000}},
      {"429 then 200", Json::array({{{"status", 429}}, {{"json", value}}}), value.dump(), {500}},
      {"rate limit in any case", {{"status", 403}, {"body", "API Rate Limit exceeded for 1.2.3.4"}},
       std::string("error: ") + kRateLimit, {}},
      {"permission header of blanks",
       {{"status", 403}, {"body", "no"}, {"headers", {{"X-Accepted-GitHub-Permissions", "   "}}}},
       "error: GitHub API forbidden: no", {}},
      {"permission header",
       {{"status", 403}, {"body", "{\"message\":\"no\"}"}, {"headers", {{"x-accepted-github-permissions", " issues=read "}}}},
       "error: GitHub API forbidden: {\"message\":\"no\"} (GitHub reports this endpoint requires "
       "x-accepted-github-permissions: issues=read \u2014 a fine-grained PAT must grant exactly those permissions, a "
       "classic token the matching scope)",
       {}},
      {"404", {{"status", 404}, {"body", "{}"}}, "error: Not found: repos/o/r/issues/5", {}},
      {"401 is not retried", {{"status", 401}, {"body", "bad credentials"}},
       "error: GitHub API error (401): bad credentials", {}},
      {"a list is a value", {{"json", Json::array({1, 2})}}, "[1,2]", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The delays pile up in the fixture from case to case, so they are cleared before each one.
    waits_.clear();
    server_->set_script({{"GET /repos/o/r/issues/5", c.answers}});
    EXPECT_EQ(shown(gh_get("repos/o/r/issues/5")), c.expected);
    EXPECT_EQ(waits_, c.waits);
    // One wait goes before each retry, so requests are one more than waits.
    EXPECT_EQ(server_->requests().size(), c.waits.size() + 1);
  }
}

TEST_F(GhGet, UnreadableBodiesAndClosedPorts) {
  server_->set_script({{"*", {{"body", "x"}}}});
  const auto unreadable = gh_get("repos/o/r");
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_TRUE(unreadable.error().starts_with("JSON parse error: ")) << unreadable.error();
  // A body that doesn't parse isn't retried: the server did answer.
  EXPECT_TRUE(waits_.empty());

  // Points the client at a port without a listener, while `waits_` goes on collecting the delays.
  server_->use(waits_, "https://127.0.0.1:" + std::to_string(closed_port()));
  EXPECT_EQ(shown(gh_get("repos/o/r")), "error: GitHub API error: Couldn't connect to server");
  // A failed connection is retried on the same schedule as a 503.
  EXPECT_EQ(waits_, (std::vector<long>{500, 1000, 2000}));
}

TEST_F(GhGet, Origin) {
  const std::string port = std::to_string(server_->port());
  server_->set_script({{"*", {{"json", Json::object()}}}});
  EXPECT_EQ(shown(gh_get(server_->base() + "/x?y=1")), "{}");
  // An absolute URL under the base is accepted, and its path and query are sent unchanged.
  EXPECT_EQ(server_->targets(), (std::vector<std::string>{"/x?y=1"}));
  // The first three URLs differ from the base in scheme, port or host name. The last contains the
  // base's host and port, but in front of an @, where they are user information; its real host is
  // localhost.
  for (const std::string& url : {"http://127.0.0.1:" + port + "/x", "https://127.0.0.1:" + std::to_string(closed_port()) + "/x",
                                "https://localhost:" + port + "/x", "https://127.0.0.1:" + port + "@localhost/x"}) {
    SCOPED_TRACE(url);
    server_->set_script({{"*", {{"json", Json::object()}}}});
    EXPECT_EQ(shown(gh_get(url)),
              "error: GitHub API error: refusing to request " + url + ": not under the configured API base");
    // Refusal comes before sending, so even a server that would answer sees nothing.
    EXPECT_TRUE(server_->requests().empty());
  }
  server_->set_script({{"*", {{"status", 302}, {"body", "moved"}, {"headers", {{"Location", server_->base() + "/elsewhere"}}}}}});
  EXPECT_EQ(shown(gh_get("repos/o/r")), "error: GitHub API error (302): moved");
  // The redirect isn't followed, though it points under the base: /elsewhere would otherwise be a
  // second target.
  EXPECT_EQ(server_->targets(), (std::vector<std::string>{"/repos/o/r"}));
}

TEST(SameOrigin, Table) {
  // Scheme, host and port must agree as parsed parts, not as a text prefix. A missing port means
  // 443 for https, and host and scheme ignore case. A host that merely begins with the expected
  // name is a different one.
  const struct {
    const char* url;
    bool same;
  } cases[] = {
      {"https://api.github.com/repos/o/r?page=2", true},  {"HTTPS://API.GitHub.com/x", true},
      {"https://api.github.com:443/x", true},             {"https://api.github.com:8443/x", false},
      {"http://api.github.com/x", false},                 {"https://api.github.com.evil.example/x", false},
      {"https://api.github.com@evil.example/x", false},   {"https://evil.example/api.github.com", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::same_origin(c.url, "https://api.github.com"), c.same) << c.url;
  EXPECT_TRUE(detail::is_https_address("https://127.0.0.1:8443"));
  EXPECT_FALSE(detail::is_https_address("http://api.github.com"));
  // An address without a scheme is not taken to be https.
  EXPECT_FALSE(detail::is_https_address("api.github.com"));
}

TEST_F(GhGet, ABaseThatIsNotHttpsSendsNothing) {
  server_->use(waits_, "http://127.0.0.1:" + std::to_string(server_->port()));
  server_->set_script({{"*", {{"json", Json::object()}}}});
  const std::string refusal = "error: GitHub API error: the API base must be an https address";
  EXPECT_EQ(shown(gh_get("rate_limit")), refusal);
  EXPECT_EQ(shown(gh_get_paginated_bookends("rate_limit", 0, 0)), refusal);
  // gh_graphql also refuses when there is no token, so one is set to leave the base as the reason
  // for the refusal.
  ScopedEnv github_token("GITHUB_TOKEN", "t");
  EXPECT_EQ(shown(gh_graphql("query Q { a }", Json::object())), refusal);
  EXPECT_TRUE(server_->requests().empty());
}

// A script serving `pages` pages of one item each (the page's number) under `path`, with GitHub's
// "link" header; `overrides` replaces the answers of some pages.
Json paged_script(const std::string& base, const std::string& path, int pages, const Json& overrides = Json::object()) {
  Json script = Json::object();
  // A path that already has a query is extended with &, so "?per_page=2" becomes
  // "?per_page=2&page=3".
  const char separator = path.find('?') == std::string::npos ? '?' : '&';
  for (int page = 1; page <= pages; ++page) {
    // The first request carries no page parameter, so page 1 is scripted under the bare path.
    const std::string target = page == 1 ? path : path + separator + "page=" + std::to_string(page);
    Json answer = {{"json", Json::array({page})}};
    // A list of one page gets no link header, and the client must take that page as the whole
    // list.
    if (pages > 1) {
      std::string link;
      // The last page has no "next" link, which is what ends a walk that follows those links.
      if (page < pages) link = "<" + base + path + separator + "page=" + std::to_string(page + 1) + ">; rel=\"next\", ";
      link += "<" + base + path + separator + "page=" + std::to_string(pages) + ">; rel=\"last\"";
      answer["headers"] = {{"link", link}};
    }
    // An override replaces the complete answer, link header included, and may be an array of
    // successive answers. Its key is the page number as text.
    script["GET " + target] = overrides.contains(std::to_string(page)) ? overrides[std::to_string(page)] : answer;
  }
  return script;
}

TEST_F(Bookends, Table) {
  // Added at the end of the list, not at the gap, when pages were skipped or lost.
  const Json marker = {{"_skipped_middle", true}};
  const std::string c = "/repos/o/r/issues/1/comments";
  // The numbers are head and tail pages. With 12 pages and (5, 5), the head is 1 to 5 and the tail
  // starts at 12 - 5 + 1 = 8, so 6 and 7 are skipped and the marker is added. With 9 pages the
  // tail would start at 5, which the head already has, so it starts at 6 and nothing is missing.
  // (0, 0) reads the whole list through its "next" links.
  const struct {
    const char* name;
    std::string path;
    int pages;
    std::uint64_t head, tail;
    Json overrides;
    Json expected;
    std::vector<std::string> targets;
  } cases[] = {
      {"12 pages, (5, 5)", c, 12, 5, 5, Json::object(), Json::array({1, 2, 3, 4, 5, 8, 9, 10, 11, 12, marker}),
       {c, c + "?page=2", c + "?page=3", c + "?page=4", c + "?page=5", c + "?page=8", c + "?page=9", c + "?page=10",
        c + "?page=11", c + "?page=12"}},
      {"9 pages, (5, 5)", c, 9, 5, 5, Json::object(), Json::array({1, 2, 3, 4, 5, 6, 7, 8, 9}),
       {c, c + "?page=2", c + "?page=3", c + "?page=4", c + "?page=5", c + "?page=6", c + "?page=7", c + "?page=8",
        c + "?page=9"}},
      {"a tail page failing twice", c, 9, 5, 5,
       {{"7", Json::array({{{"status", 500}}, {{"status", 500}}, {{"json", Json::array({7})}}})}},
       Json::array({1, 2, 3, 4, 5, 6, 7, 8, 9}),
       {c, c + "?page=2", c + "?page=3", c + "?page=4", c + "?page=5", c + "?page=6", c + "?page=7", c + "?page=7",
        c + "?page=7", c + "?page=8", c + "?page=9"}},
      {"a lost tail page is marked", c, 9, 5, 5, {{"9", {{"status", 404}}}}, Json::array({1, 2, 3, 4, 5, 6, 7, 8, marker}),
       {c, c + "?page=2", c + "?page=3", c + "?page=4", c + "?page=5", c + "?page=6", c + "?page=7", c + "?page=8",
        c + "?page=9"}},
      {"an unreadable tail page is marked", c, 7, 5, 5, {{"6", {{"body", "x"}}}}, Json::array({1, 2, 3, 4, 5, 7, marker}),
       {c, c + "?page=2", c + "?page=3", c + "?page=4", c + "?page=5", c + "?page=6", c + "?page=7"}},
      {"one page without link", c, 1, 5, 5, Json::object(), Json::array({1}), {c}},
      {"(0, 0) follows next", c, 4, 0, 0, Json::object(), Json::array({1, 2, 3, 4}),
       {c, c + "?page=2", c + "?page=3", c + "?page=4"}},
      {"a query in the path", c + "?per_page=2", 3, 1, 1, Json::object(), Json::array({1, 3, marker}),
       {c + "?per_page=2", c + "?per_page=2&page=3"}},
      {"an object page adds nothing", c, 1, 5, 5, {{"1", {{"json", {{"a", 1}}}}}}, Json::array(), {c}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    server_->set_script(paged_script(server_->base(), row.path, row.pages, row.overrides));
    // The client gets the path without its leading slash, while the recorded targets have it.
    EXPECT_EQ(shown(gh_get_paginated_bookends(row.path.substr(1), row.head, row.tail)), row.expected.dump());
    // Repeated targets show retries: the page that fails twice appears three times, and a tail
    // page with a 404 or an unreadable body appears once.
    EXPECT_EQ(server_->targets(), row.targets);
  }
}

TEST_F(Bookends, HeadFailures) {
  // A failure on the first page fails the whole call, unlike a lost tail page, which is marked.
  // The 404 text also differs from the one gh_get gives.
  const struct {
    const char* name;
    Json answer;
    std::string expected;
  } cases[] = {
      {"404", {{"status", 404}}, "error: GitHub API error: HTTP status 404"},
      {"rate limit", {{"status", 403}, {"body", "rate limit"}}, std::string("error: ") + kRateLimit},
      {"forbidden", {{"status", 403}, {"body", "no"}}, "error: GitHub API forbidden: no"},
      {"unreadable", {{"body", "x"}}, "error: JSON parse error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->set_script({{"*", c.answer}});
    // Compares the beginning, since the parser's own detail follows "JSON parse error: ".
    EXPECT_TRUE(shown(gh_get_paginated_bookends("repos/o/r/issues", 5, 5)).starts_with(c.expected));
  }
  // The port is right but the host name isn't the base's, so links sent by the server are held to
  // the same rule as URLs from a caller.
  const Json off_base = {{"json", Json::array({1})},
                         {"headers", {{"link", "<https://localhost:" + std::to_string(server_->port()) + "/p>; rel=\"next\""}}}};
  server_->set_script({{"*", off_base}});
  EXPECT_EQ(shown(gh_get_paginated_bookends("p", 0, 0)),
            "error: GitHub API error: refusing to request https://localhost:" + std::to_string(server_->port()) +
                "/p: not under the configured API base");
  // Page 1 was fetched and then dropped: the refused link makes the whole call an error.
  EXPECT_EQ(server_->requests().size(), 1u);
}

TEST(ClientSettings, FromEnvironment) {
  // An empty variable counts as unset, so it gives the default base and no bundle. Trailing
  // slashes are removed, both of them in the last case, so that joining a path doesn't double
  // them.
  const struct {
    const char* base;  // null: unset
    const char* bundle;
    std::string api_base;
    std::optional<std::filesystem::path> ca_bundle;
  } cases[] = {
      {nullptr, nullptr, "https://api.github.com", std::nullopt},
      {"", "", "https://api.github.com", std::nullopt},
      {"https://127.0.0.1:8443//", "/tmp/ca.pem", "https://127.0.0.1:8443", "/tmp/ca.pem"},
  };
  for (const auto& c : cases) {
    ScopedEnv base("VIREO_GITHUB_API_URL", c.base);
    ScopedEnv bundle("VIREO_GITHUB_CA_BUNDLE", c.bundle);
    const auto settings = ClientSettings::from_environment();
    EXPECT_EQ(settings.api_base, c.api_base);
    EXPECT_EQ(settings.ca_bundle, c.ca_bundle);
  }
}

TEST(LinkAndPage, Table) {
  const std::string link = "<https://api.github.com/x?page=2>; rel=\"next\", <https://api.github.com/x?page=9>; rel=\"last\"";
  EXPECT_EQ(parse_link_rel(link, "next"), "https://api.github.com/x?page=2");
  EXPECT_EQ(parse_link_rel(link, "last"), "https://api.github.com/x?page=9");
  EXPECT_EQ(parse_link_rel(link, "prev"), std::nullopt);
  // The address must stand in angle brackets; without them the part is ignored.
  EXPECT_EQ(parse_link_rel("https://x?page=2; rel=\"next\"", "next"), std::nullopt);
  // A part whose > comes before its < gives no result, even though a well-formed "next" follows.
  EXPECT_EQ(parse_link_rel(">x<; rel=\"next\", <y>; rel=\"next\"", "next"), std::nullopt);
  // The first value that reads as a number wins, so page=x&page=3 gives 3. Leading zeros and a
  // plus sign are accepted; a minus sign, a bare plus and an empty value are not.
  // 18446744073709551616 is 2^64, one more than the type holds, and gives nothing instead of
  // wrapping to 0. The name must be exactly "page", in lower case.
  const struct {
    const char* url;
    std::optional<std::uint64_t> page;
  } pages[] = {
      {"https://h/x?page=07", 7},      {"https://h/x?page=x&page=3", 3}, {"https://h/x?page=-1", std::nullopt},
      {"https://h/x?page=+", std::nullopt}, {"https://h/x?page=", std::nullopt}, {"https://h/x?page=+12", 12},
      {"https://h/x", std::nullopt},   {"https://h/x?per_page=5&page=4?page=8", 4},
      {"https://h/x?page=18446744073709551616", std::nullopt}, {"https://h/x?Page=3", std::nullopt},
  };
  for (const auto& c : pages) EXPECT_EQ(page_number(c.url), c.page) << c.url;
}

TEST_F(GraphQL, Table) {
  // Without a token the client would stop before sending, and no case would reach the server.
  ScopedEnv github_token("GITHUB_TOKEN", "t");
  // A null `data` is a valid value, while a missing one is an error. A non-empty `errors` list
  // wins over any data, and its first message is reported; an empty list is ignored.
  const struct {
    const char* name;
    Json answer;
    std::string expected;
  } cases[] = {
      {"data null", {{"json", {{"data", nullptr}}}}, "null"},
      {"empty errors", {{"json", {{"data", {{"a", 1}}}, {"errors", Json::array()}}}}, R"({"a":1})"},
      {"errors win", {{"json", {{"data", {{"a", 1}}}, {"errors", Json::array({{{"message", "boom"}}, {{"message", "x"}}})}}}},
       "error: GitHub GraphQL error: boom"},
      {"an error without a message", {{"json", {{"errors", Json::array({5})}}}},
       "error: GitHub GraphQL error: Unknown GraphQL error"},
      {"401", {{"status", 401}}, "error: GitHub token is invalid or expired. Check GITHUB_TOKEN / GH_TOKEN."},
      {"502 is not retried", {{"status", 502}, {"body", "bad gateway"}}, "error: GitHub GraphQL error (502): bad gateway"},
      {"no data", {{"json", {{"other", 1}}}}, "error: GitHub GraphQL: no 'data' in response"},
      {"a list", {{"json", Json::array()}}, "error: GitHub GraphQL: no 'data' in response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The script key uses the operation's name, the Q in the query text.
    server_->set_script({{"GRAPHQL Q", c.answer}});
    EXPECT_EQ(shown(gh_graphql("query Q { viewer { login } }", {{"n", 1}})), c.expected);
    const auto requests = server_->requests();
    // A single request even for the 502, which gh_get's schedule for a 503 might lead one to
    // expect to be repeated.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["target"], "/graphql");
    // The body is compared as exact text, so spacing and key order count too.
    EXPECT_EQ(requests[0]["body"], R"({"query":"query Q { viewer { login } }","variables":{"n":1}})");
    EXPECT_EQ(header_of(requests[0], "accept"), "(none)");
    EXPECT_EQ(header_of(requests[0], "authorization"), "Bearer t");
    EXPECT_EQ(header_of(requests[0], "user-agent"), "vireo");
    EXPECT_EQ(header_of(requests[0], "content-type"), "application/json");
  }
  server_->set_script({{"*", {{"body", "x"}}}});
  EXPECT_TRUE(shown(gh_graphql("query Q { a }", nullptr)).starts_with("error: GraphQL JSON parse error: "));
  // Nothing cleared `waits_` during this test, so this covers every case above.
  EXPECT_TRUE(waits_.empty());
}

TEST_F(GraphQL, NoTokenSendsNothing) {
  // Both variables are unset, as either could supply a token.
  ScopedEnv github_token("GITHUB_TOKEN", nullptr);
  ScopedEnv gh_token("GH_TOKEN", nullptr);
  server_->set_script({{"*", {{"json", {{"data", nullptr}}}}}});
  EXPECT_EQ(shown(gh_graphql("query Q { a }", Json::object())),
            "error: GitHub token required for Discussions (GraphQL API). Set GITHUB_TOKEN or GH_TOKEN.");
  EXPECT_TRUE(server_->requests().empty());
  server_->use(waits_, "https://127.0.0.1:" + std::to_string(closed_port()));
  // With a token in place the call gets past the token check and reaches the closed port.
  ScopedEnv token("GITHUB_TOKEN", "t");
  EXPECT_EQ(shown(gh_graphql("query Q { a }", Json::object())), "error: GitHub GraphQL error: Couldn't connect to server");
}

TEST_F(PlainGet, SendsNoTokenAndRetriesNothing) {
  // A token is available, so the missing authorization header below shows that it was left out on
  // purpose.
  ScopedEnv github_token("GITHUB_TOKEN", "t");
  server_->set_script({{"*", {{"status", 500}, {"body", "raw text"}}}});
  const auto answer = http_get_plain(server_->base() + "/raw/file.txt");
  ASSERT_TRUE(answer.has_value());
  // A 500 is returned as a value with its raw body; judging the status is left to the caller.
  EXPECT_EQ(answer->status, 500);
  EXPECT_EQ(answer->body, "raw text");
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(header_of(requests[0], "authorization"), "(none)");
  EXPECT_EQ(header_of(requests[0], "user-agent"), "vireo");
  const auto closed = http_get_plain("https://127.0.0.1:" + std::to_string(closed_port()) + "/x");
  // The error side is for a request that got no answer.
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error(), "GitHub API error: Couldn't connect to server");
}

}  // namespace
}  // namespace vireo::github
