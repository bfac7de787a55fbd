/*
 * Runs fetch_issue_internal against a scripted GitHub server and checks the thread JSON it
 * returns, the requests it sent and the waits between tries. One issue request comes first, and
 * its answer decides which worker requests follow; thread_script prepares answers for all of them,
 * and single tests swap some out. The FetchRecords tests need no server: they pass raw API values
 * straight to the functions that build the records, to pin down defaults for missing or odd
 * fields.
 */
#include "vireo/github/fetch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>

#include <nlohmann/json.hpp>

#include "cadentia/support/scoped_env.hpp"
#include "vireo/github/compact/golden_compaction.hpp"
#include "vireo/github/fetch_records.hpp"
#include "vireo/github/github_test_server.hpp"

namespace vireo::github::fetch_test {
namespace {

using Json = nlohmann::json;

// The method and path form the key under which the script holds an answer and the server lists a
// request, so the spelling must match on both sides.
constexpr const char* kIssuePath = "GET /repos/a/b/issues/7";
// The order matters: thread_script pairs entry i with body i and rank i, and tests pick entries by
// position, such as 2 for the pull request object. A plain issue uses only the first two.
constexpr std::array<const char*, 6> kWorkerPaths = {
    "GET /repos/a/b/issues/7/comments", "GET /repos/a/b/issues/7/timeline", "GET /repos/a/b/pulls/7",
    "GET /repos/a/b/pulls/7/reviews",   "GET /repos/a/b/pulls/7/comments", "GET /repos/a/b/pulls/7/files"};

// A successful answer needs just the value. Failing answers are written out in the tests with a
// status, some with a body as text.
Json answer(Json value) { return {{"json", std::move(value)}}; }

// The count of 12 differs on purpose from the single comment that comments_answer gives, so a test
// can tell which of the two fills comment_count. The body names the thread itself, another number
// in the same repository and one in another repository.
Json issue_answer(bool pull_request) {
  Json issue = {{"number", 7},
                {"title", "Crash on start"},
                {"state", "open"},
                {"user", {{"login", "ann"}}},
                {"author_association", "OWNER"},
                {"created_at", "2025-01-02T03:04:05Z"},
                {"updated_at", "2025-01-03T03:04:05Z"},
                {"html_url", "https://github.com/a/b/issues/7"},
                {"labels", Json::array({{{"name", "bug"}}})},
                {"body", "It crashes at start (#7). See #12 and o/x#3."},
                {"comments", 12}};
  // The presence of this key makes the thread a pull request, whatever its value; the FetchRecords
  // cases get the same result from null.
  if (pull_request) issue["pull_request"] = {{"url", "x"}};
  return issue;
}

Json comments_answer() {
  return Json::array({{{"user", {{"login", "bo"}}}, {"author_association", "NONE"},
                       {"created_at", "2025-01-04T00:00:00Z"}, {"body", "Same here"}}});
}

// Only the first event leads to a related reference. Number 9 is not mentioned in the issue body,
// so finding it in the result proves that the timeline was read.
Json timeline_answer() {
  return Json::array(
      {{{"event", "cross-referenced"}, {"actor", {{"login", "cy"}}}, {"created_at", "2025-01-05T00:00:00Z"},
        {"source", {{"issue", {{"number", 9}, {"title", "Fix start"}, {"html_url", "https://github.com/a/b/pull/9"},
                               {"pull_request", Json::object()}}}}}},
       {{"event", "labeled"}, {"actor", {{"login", "cy"}}}}});
}

// The fraction in additions shows that the pull request's numbers pass through unchanged, whereas
// file_records turns a 2.5 into 0.
Json pull_answer() {
  return {{"merged", true},     {"merged_by", {{"login", "max"}}}, {"merged_at", "2025-01-06T00:00:00Z"},
          {"base", {{"ref", "main"}}}, {"head", {{"label", "ann:fix"}}},   {"additions", 2.5},
          {"deletions", 1},     {"changed_files", 1}};
}

// Every request of a thread fetch of a/b#7, answered; the worker answers wait at a gate of
// `workers` requests, ranked by `ranks` when given.
Json thread_script(bool pull_request, std::size_t workers, const std::array<int, 6>* ranks = nullptr) {
  // Listed in the order of kWorkerPaths. The review comment refers to review 1, the id given in
  // the entry before it.
  const std::array<Json, 6> bodies = {
      comments_answer(), timeline_answer(), pull_answer(),
      Json::array({{{"id", 1}, {"user", {{"login", "rev"}}}, {"state", "APPROVED"}, {"body", "LGTM"},
                    {"submitted_at", "2025-01-05T00:00:00Z"}}}),
      Json::array({{{"id", 5}, {"pull_request_review_id", 1}, {"user", {{"login", "rev"}}}, {"body", "nit"},
                    {"path", "a.c"}, {"line", 3}, {"diff_hunk", "@@ -1 +1 @@"}}}),
      Json::array({{{"filename", "a.c"}, {"status", "modified"}, {"additions", 1}, {"deletions", 0},
                    {"patch", "@@ -1 +1 @@\n-a\n+b"}}})};
  // The gate must not ask for more requests than the fetch sends together: 2 for an issue, 6 for a
  // pull request. Tests that don't care about concurrency pass 1.
  Json script = {{kIssuePath, answer(issue_answer(pull_request))}, {"gates", {{"workers", workers}}}};
  for (std::size_t i = 0; i < kWorkerPaths.size(); ++i) {
    Json worker = answer(bodies[i]);
    worker["gate"] = "workers";
    if (ranks != nullptr) worker["rank"] = (*ranks)[i];
    // The pull request paths are scripted for a plain issue as well, so a wrong request would be
    // answered and then show up in the list of keys.
    script[kWorkerPaths[i]] = std::move(worker);
  }
  return script;
}

// Adds a token and two helpers to the server fixture, whose server_ and waits_ the tests use to
// script answers and read back what happened.
class Fetch : public testing::GithubServerTest {
 protected:
  // Without a token the fetch stops before its first request, as NoToken shows. As a member, this
  // one covers the whole of a test.
  cadentia::testing::ScopedEnv token_{"GITHUB_TOKEN", "t"};

  // The fetched thread of a/b#7 as JSON; a failure's text is reported.
  static Json fetched() {
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failure is reported here
    // and a null Json goes back. The error text is read only when the check fails.
    const auto result = fetch_issue_internal("a/b", 7);
    EXPECT_TRUE(result.has_value()) << result.error();
    return result ? Json::parse(result->first) : Json();
  }
  // Worker requests may arrive in any order, so they are compared without it. A multiset still
  // notices a request that was sent twice, which a set would hide.
  static std::multiset<std::string> keys_seen() {
    std::multiset<std::string> keys;
    for (const auto& request : server_->requests()) keys.insert(request["key"].get<std::string>());
    return keys;
  }
};

TEST_F(Fetch, Issue) {
  // With a gate of 2, the comments and timeline answers wait until both requests are in, so a
  // fetch that sent one after the other would not get through.
  server_->set_script(thread_script(false, 2));
  const auto result = fetch_issue_internal("a/b", 7);
  ASSERT_TRUE(result.has_value()) << result.error();
  compact::golden::expect_matches_golden(result->first, "fetched_issue.thread.json");
  ASSERT_TRUE(result->second.has_value());
  // The second value is the JSON map of elements taken out of the thread. This thread is small
  // enough to keep everything, so only `_n` is left.
  EXPECT_EQ(*result->second, R"({"_n":0})");
  const auto requests = server_->requests();
  ASSERT_FALSE(requests.empty());
  // The issue has to come first, because its answer decides whether the four pull request paths
  // are needed.
  EXPECT_EQ(requests[0]["key"], kIssuePath);
  EXPECT_EQ(keys_seen(), (std::multiset<std::string>{kIssuePath, kWorkerPaths[0], kWorkerPaths[1]}));
  const Json thread = Json::parse(result->first);
  EXPECT_EQ(thread["type"], "issue");
  for (const char* key : {"merged", "merged_by", "merged_at", "base", "head", "additions", "deletions", "changed_files",
                          "reviews", "files", "_fetch_errors"}) {
    EXPECT_FALSE(thread.contains(key)) << key;
  }
  // No waits means that nothing was tried again.
  EXPECT_TRUE(waits_.empty());
}

TEST_F(Fetch, PullRequest) {
  // The six worker answers are held until all six requests have arrived, so the fetch ends
  // only when it runs them together.
  server_->set_script(thread_script(true, 6));
  Json thread = fetched();
  EXPECT_EQ(thread["type"], "pull_request");
  EXPECT_FALSE(thread.contains("_fetch_errors")) << thread["_fetch_errors"];
  // One issue request plus six worker requests.
  EXPECT_EQ(keys_seen().size(), 7u);
  // Nested answers are flattened: base takes the ref, head the label and merged_by the login.
  const Json merge_keys = {{"additions", 2.5}, {"base", "main"}, {"changed_files", 1}, {"deletions", 1},
                           {"head", "ann:fix"}, {"merged", true}, {"merged_at", "2025-01-06T00:00:00Z"},
                           {"merged_by", "max"}};
  for (const auto& [key, value] : merge_keys.items()) EXPECT_EQ(thread[key], value) << key;
  EXPECT_EQ(thread["reviews"].size(), 1u);
  // Compaction gives every patch an element id.
  EXPECT_EQ(thread["files"], Json::parse(R"([{"additions":1,"deletions":0,"filename":"a.c",
                                             "patch":"@@ -1 +1 @@\n-a\n+b","patch_id":"patch_1","status":"modified"}])"));

  // The merge date and user appear only when `merged` is the boolean true. The text "true" counts
  // as false, while a text in deletions is passed on as it is. A pull request answer that is a
  // list gives the same record as an empty object would: zeros, empty texts and not merged.
  const struct {
    const char* name;
    Json pull;
    Json expected;  // the merge keys of the record
  } cases[] = {
      {"merged by a deleted account", {{"merged", true}, {"merged_by", nullptr}, {"additions", 2.5}},
       {{"additions", 2.5}, {"base", ""}, {"changed_files", 0}, {"deletions", 0}, {"head", ""}, {"merged", true},
        {"merged_at", nullptr}, {"merged_by", nullptr}}},
      {"not merged", {{"merged", false}, {"merged_by", {{"login", "x"}}}, {"merged_at", "t"}, {"base", {{"ref", "dev"}}}},
       {{"additions", 0}, {"base", "dev"}, {"changed_files", 0}, {"deletions", 0}, {"head", ""}, {"merged", false}}},
      {"merged as a text", {{"merged", "true"}, {"deletions", "9"}},
       {{"additions", 0}, {"base", ""}, {"changed_files", 0}, {"deletions", "9"}, {"head", ""}, {"merged", false}}},
      {"not an object", Json::array({1}),
       {{"additions", 0}, {"base", ""}, {"changed_files", 0}, {"deletions", 0}, {"head", ""}, {"merged", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json script = thread_script(true, 1);
    script[kWorkerPaths[2]] = answer(c.pull);
    // Empty lists for reviews, review comments and files keep these cases to the merge keys, and
    // also check that reviews and files appear as empty lists rather than being left out.
    script[kWorkerPaths[3]] = answer(Json::array());
    script[kWorkerPaths[4]] = answer(Json::array());
    script[kWorkerPaths[5]] = answer(Json::array());
    server_->set_script(script);
    thread = fetched();
    // Copying only the keys that exist keeps a missing key apart from a null one. A merge by a
    // deleted account must give merged_by as null, but an unmerged pull request must not have the
    // key.
    Json merge_keys = Json::object();
    for (const char* key : {"merged", "merged_by", "merged_at", "base", "head", "additions", "deletions", "changed_files"}) {
      if (thread.contains(key)) merge_keys[key] = thread[key];
    }
    EXPECT_EQ(merge_keys, c.expected);
    EXPECT_EQ(thread["reviews"], Json::array());
    EXPECT_EQ(thread["files"], Json::array());
  }
}

TEST_F(Fetch, PullRequestWithoutItsObject) {
  Json script = thread_script(true, 1);
  // Losing the pull request object costs only the merge keys. Reviews and files come from their
  // own requests and stay, and the failure is noted under `pull_request` in _fetch_errors.
  script[kWorkerPaths[2]] = {{"status", 404}, {"body", "{}"}};
  server_->set_script(script);
  const Json thread = fetched();
  for (const char* key : {"merged", "merged_by", "base", "head", "additions"}) EXPECT_FALSE(thread.contains(key)) << key;
  EXPECT_EQ(thread["reviews"].size(), 1u);
  EXPECT_EQ(thread["files"].size(), 1u);
  EXPECT_EQ(thread["_fetch_errors"], Json({{"pull_request", "Not found: repos/a/b/pulls/7"}}));
}

TEST(FetchRecords, Thread) {
  // A null user gives "(deleted)", but an empty login stays empty. White space around a body is
  // trimmed, and a body with nothing else becomes null. Of the four labels only the one with a
  // text as its name survives. A comment count that is negative or a text becomes 0.
  const struct {
    const char* name;
    Json issue;
    const char* key;
    Json expected;
  } cases[] = {
      {"a deleted author", {{"user", nullptr}}, "author", "(deleted)"},
      {"an empty login", {{"user", {{"login", ""}}}}, "author", ""},
      {"a body of white space", {{"body", "  \n \t"}}, "body", nullptr},
      {"a body around a word", {{"body", " word \n"}}, "body", "word"},
      {"labels of several kinds", {{"labels", Json::array({{{"name", "bug"}}, Json::object(), "x", {{"name", 3}}})}},
       "labels", Json::array({"bug"})},
      {"labels that are not a list", {{"labels", "bug"}}, "labels", Json::array()},
      {"a comment count as text", {{"comments", "3"}}, "comment_count", 0},
      {"a negative comment count", {{"comments", -1}}, "comment_count", 0},
      {"a pull request key of null", {{"pull_request", nullptr}}, "type", "pull_request"},
      {"no pull request key", Json::object(), "type", "issue"},
      {"an answer that is no object", Json::array(), "title", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json record = thread_record(c.issue, "a/b", 7);
    EXPECT_EQ(record[c.key], c.expected);
    // The record has the same 13 keys whatever the input lacks, even when the answer is no object.
    EXPECT_EQ(record.size(), 13u);
  }
  // The delimiter j is needed because "(deleted)" followed by a quote would end a plain raw
  // string. The keys are in alphabetical order, as the dump sorts them.
  EXPECT_EQ(thread_record(Json::object(), "a/b", 7).dump(),
            R"j({"author":"(deleted)","author_association":"","body":null,"comment_count":0,"created_at":"",)j"
            R"("labels":[],"number":7,"repo":"a/b","state":"","title":"","type":"issue","updated_at":"","url":""})");
}

TEST(FetchRecords, Comments) {
  // An entry that is no object keeps its place and gets a record of defaults, so four inputs give
  // four records. The skip marker becomes a record with only an author and a body.
  const Json comments = Json::array({{{"user", nullptr}, {"body", "early"}}, 5, {{"user", {{"login", "z"}}}, {"body", "late"}},
                                     {{"_skipped_middle", true}}});
  EXPECT_EQ(comment_records(comments).dump(),
            R"j([{"author":"(deleted)","author_association":"","body":"early","created_at":""},)j"
            R"j({"author":"(deleted)","author_association":"","body":null,"created_at":""},)j"
            R"({"author":"z","author_association":"","body":"late","created_at":""},)"
            R"j({"author":"[system]","body":"--- older comments omitted (middle pages skipped) ---"}])j");
}

TEST(FetchRecords, Timeline) {
  const auto cross = [](Json issue) {
    return Json{{"event", "cross-referenced"}, {"source", {{"issue", std::move(issue)}}}};
  };
  // A commit id is cut to its first ten characters, so the 16 digits end as "0123456789". The
  // source repository comes from a github.com address; without one, or with one on another host,
  // it falls back to the repository being read. A source whose number is a text, or that is no
  // object, gives no reference.
  const struct {
    const char* name;
    Json event;
    Json expected;  // null: no reference
  } cases[] = {
      {"a commit of 16 digits", {{"event", "referenced"}, {"commit_id", "0123456789abcdef"}, {"actor", {{"login", "c"}}}},
       {{"author", "c"}, {"commit_sha", "0123456789"}, {"created_at", ""}, {"event", "commit-reference"}}},
      {"no commit", {{"event", "referenced"}},
       {{"author", "(deleted)"}, {"commit_sha", ""}, {"created_at", ""}, {"event", "commit-reference"}}},
      {"another repository", cross({{"number", 3}, {"html_url", "https://github.com/o/x/pull/3"}, {"pull_request", 1}}),
       {{"author", "(deleted)"}, {"created_at", ""}, {"event", "cross-reference"}, {"source_number", 3},
        {"source_repo", "o/x"}, {"source_title", ""}, {"source_type", "pull_request"}}},
      {"no address", cross({{"number", 4}, {"title", "T"}}),
       {{"author", "(deleted)"}, {"created_at", ""}, {"event", "cross-reference"}, {"source_number", 4},
        {"source_repo", "a/b"}, {"source_title", "T"}, {"source_type", "issue"}}},
      {"an address off the code host", cross({{"number", 4}, {"html_url", "https://example.com/o/x/issues/4"}}),
       {{"author", "(deleted)"}, {"created_at", ""}, {"event", "cross-reference"}, {"source_number", 4},
        {"source_repo", "a/b"}, {"source_title", ""}, {"source_type", "issue"}}},
      {"a number as text", cross({{"number", "4"}}), nullptr},
      {"no source issue", {{"event", "cross-referenced"}, {"source", {{"issue", 4}}}}, nullptr},
      {"another event", {{"event", "commented"}, {"commit_id", "abc"}}, nullptr},
      {"an event that is no text", {{"event", 1}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The extra "junk" entry must add nothing, so even the accepted events give a list of exactly
    // one.
    const Json references = timeline_references(Json::array({c.event, "junk"}), "a/b");
    EXPECT_EQ(references, c.expected.is_null() ? Json::array() : Json::array({c.expected}));
  }
}

TEST(FetchRecords, Files) {
  // Unlike the timeline, a file entry that is no object is not dropped: it becomes a record of
  // defaults. Negative and fractional counts turn into 0, while the patch is passed on whatever
  // its type, here the number 5.
  const Json files = Json::array({{{"filename", "a.c"}, {"additions", -1}, {"deletions", 2.5}, {"patch", 5}},
                                  "junk", {{"status", "added"}, {"additions", 3}}});
  EXPECT_EQ(file_records(files).dump(),
            R"([{"additions":0,"deletions":0,"filename":"a.c","patch":5,"status":""},)"
            R"({"additions":0,"deletions":0,"filename":"","patch":null,"status":""},)"
            R"({"additions":3,"deletions":0,"filename":"","patch":null,"status":"added"}])");
}

TEST_F(Fetch, Records) {
  // Through the whole fetch: the skip marker stays last, and the thread's own number is no
  // related reference.
  Json script = thread_script(false, 1);
  // The marker goes after the one real comment, so the fetched list must hold two entries with the
  // system text second.
  Json comments = comments_answer();
  comments.push_back({{"_skipped_middle", true}});
  script[kWorkerPaths[0]] = answer(comments);
  server_->set_script(script);
  const Json thread = fetched();
  ASSERT_EQ(thread["comments"].size(), 2u);
  EXPECT_EQ(thread["comments"][1]["author"], "[system]");
  // Number 9 comes from the timeline, 12 and o/x#3 from the issue body. The body also names #7,
  // which is the thread itself and is left out.
  EXPECT_EQ(thread["related_refs"], Json::parse(R"([{"number":9,"repo":"a/b"},{"number":12,"repo":"a/b"},
                                                   {"number":3,"repo":"o/x"}])"));
}

TEST_F(Fetch, Determinism) {
  // A row gives the ranks of the six workers in the order of kWorkerPaths, and holds each of 0 to
  // 5 once. The gate of 6 gathers all requests first, so that the rank and not the arrival decides
  // the order of the answers.
  const std::array<std::array<int, 6>, 6> orders = {{{0, 1, 2, 3, 4, 5},
                                                     {5, 4, 3, 2, 1, 0},
                                                     {2, 0, 5, 1, 3, 4},
                                                     {1, 3, 0, 4, 5, 2},
                                                     {4, 5, 1, 0, 2, 3},
                                                     {3, 2, 4, 5, 0, 1}}};
  std::optional<std::string> first;
  // Each run answers the six worker requests in another order.
  for (const auto& order : orders) {
    server_->set_script(thread_script(true, 6, &order));
    const auto result = fetch_issue_internal("a/b", 7);
    ASSERT_TRUE(result.has_value()) << result.error();
    // Runs that all failed in the same way would also compare equal, so a recorded error fails the
    // test on its own.
    EXPECT_EQ(result->first.find("_fetch_errors"), std::string::npos);
    // The first run sets the reference, and the later ones must match it to the byte.
    if (!first) first = result->first;
    EXPECT_EQ(result->first, *first);
  }
}

TEST_F(Fetch, Failures) {
  Json script = thread_script(false, 1);
  // A failing worker does not fail the fetch. The comments become an empty list, the count of 12
  // still comes from the issue, and the error is kept under the worker's name.
  script[kWorkerPaths[0]] = {{"status", 500}, {"body", "boom"}};
  server_->set_script(script);
  const Json thread = fetched();
  EXPECT_EQ(thread["comments"], Json::array());
  EXPECT_EQ(thread["comment_count"], 12);
  EXPECT_EQ(thread["_fetch_errors"], Json({{"comments", "GitHub API error: HTTP status 500"}}));
  // The server error is tried again after waits that double from 500 to 2000.
  EXPECT_EQ(waits_, (std::vector<long>{500, 1000, 2000}));

  // The text refers to its own number as well, so the expected references hold only number 3.
  const Json discussion = {{"number", 7}, {"title", "Idea"}, {"body", "Relates to #3 and #7"}};
  // A 404 for the issue leads to one more request, the Discussion lookup, and its outcome decides
  // between a record and two different errors. A 403 ends the fetch at once with the text of the
  // answer.
  const struct {
    const char* name;
    Json script;
    std::string expected;  // empty: a compacted discussion
    std::size_t requests;
  } cases[] = {
      {"forbidden", {{kIssuePath, {{"status", 403}, {"body", "Must have admin rights"}}}},
       "GitHub API forbidden: Must have admin rights", 1},
      {"a discussion",
       {{kIssuePath, {{"status", 404}}},
        {"GRAPHQL Discussion", answer({{"data", {{"repository", {{"discussion", discussion}}}}}})}},
       "", 2},
      {"nothing of that number",
       {{kIssuePath, {{"status", 404}}},
        {"GRAPHQL Discussion", answer({{"data", {{"repository", {{"discussion", nullptr}}}}}})}},
       "#7 not found in a/b (checked Issues, PRs, and Discussions).", 2},
      {"a failed lookup",
       {{kIssuePath, {{"status", 404}}}, {"GRAPHQL Discussion", {{"status", 502}, {"body", "down"}}}},
       "#7 is not an issue or pull request in a/b, and the Discussion lookup failed: GitHub GraphQL error (502): down", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->set_script(c.script);
    const auto result = fetch_issue_internal("a/b", 7);
    // The count covers this case alone. It also shows that the 403, the 404 and the failed
    // Discussion lookup are not tried again: a retry would push it above the 1 or 2 expected.
    EXPECT_EQ(server_->requests().size(), c.requests);
    if (!c.expected.empty()) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.expected);
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error();
    const Json record = Json::parse(result->first);
    EXPECT_EQ(record["type"], "discussion");
    EXPECT_EQ(record["related_refs"], Json::parse(R"([{"number":3,"repo":"a/b"}])"));
  }
}

TEST_F(Fetch, NoToken) {
  // Both variables have to go: the fixture has set GITHUB_TOKEN, and a GH_TOKEN from the
  // surrounding environment would be accepted in its place.
  cadentia::testing::ScopedEnv no_token("GITHUB_TOKEN", nullptr);
  cadentia::testing::ScopedEnv no_gh_token("GH_TOKEN", nullptr);
  server_->set_script(thread_script(false, 1));
  const auto result = fetch_issue_internal("a/b", 7);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "No GitHub token found. A token is required for fetching issues/PRs (cross-references, higher rate "
            "limits).\n\nSet the GITHUB_TOKEN or GH_TOKEN environment variable, or set it in the manifest's "
            "env_file.\n\nThe token needs no special scopes \u2014 a classic PAT with default (no) permissions works "
            "for public repos.");
  // The script could have answered, so an empty list shows that the token is checked before
  // anything is sent.
  EXPECT_TRUE(server_->requests().empty());
}

}  // namespace
}  // namespace vireo::github::fetch_test
