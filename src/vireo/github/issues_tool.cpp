/*
 * Answers one tool call about GitHub threads, choosing the mode from the arguments: a number
 * fetches one thread or reads one of its stored elements, a query searches, and neither lists. The
 * registered handler passes the decoded arguments and a shared element cache to github_issues,
 * which resolves the repository before anything else. A fetch leaves the collapsed parts of a
 * thread in that cache under repository and number, and later calls with an element id read them
 * from there. Code here takes the cache's mutex around its own uses of the cache. Failures travel
 * as plain text in the same string as results.
 */
#include "vireo/github/issues_tool.hpp"

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/json/decode.hpp"
#include "common/json/decode_as_written.hpp"
#include "vireo/github/compact/detail/text_cut.hpp"
#include "vireo/github/detail/fetch_reply.hpp"
#include "vireo/github/detail/schema_words.hpp"
#include "vireo/github/discussions.hpp"
#include "vireo/github/fetch.hpp"
#include "vireo/github/listing.hpp"
#include "vireo/github/repo_name.hpp"
#include "vireo/tooling/typed_tool.hpp"

namespace vireo::github {
namespace {

using common::json::ObjectSchema;
using common::json::OtherMembers;
using common::json::SchemaContext;
using common::json::Sign;
using common::json::Value;
using detail::described;

// The caller reads these promises as text only. The order number, then query, then list is kept by
// github_issues, and the defaults by the initializers of GithubIssuesArgs, so a change there must
// be repeated here.
constexpr std::string_view kIssuesDescription =
    "Search, list, or fetch GitHub issues / pull requests / Discussions. Pass `number=N` for FETCH (single "
    "issue/PR/discussion); `query=\"...\"` for SEARCH (across issues+PRs and Discussions); neither for LIST. `kind` "
    "\u2208 \"issue\" / \"pr\" / \"discussion\" / \"all\" (default). `state` \u2208 \"open\" (default) / \"closed\" / "
    "\"all\". `limit` caps result count (default 20). `labels` is a comma-separated string. `repo_name=\"org/repo\"` "
    "overrides the active repo for one call. FETCH responses collapse big code blocks / patches / comments into "
    "`cb_N` / `patch_N` / `comment_N` / `overflow` placeholders; pass `element_id=\"cb_1\"` (with the same `number`) "
    "to retrieve a single element, optionally narrowed by `lines=\"40-60\"` or `grep=\"pat\"`. `refresh=true` "
    "bypasses the cache for re-fetch.";

// The schema does not mark `number` as required. The rule told here is enforced at run time by
// github_issues, which answers with kElementIdNeedsNumber.
constexpr std::string_view kElementIdDescription =
    "Drill-down: cached collapsed-element ID returned by a previous\n"
    "FETCH (e.g. ``\"cb_1\"``, ``\"comment_3\"``, ``\"overflow\"``). When\n"
    "set, `number` is required and the call returns the cached\n"
    "element instead of re-fetching.";
constexpr std::string_view kLinesDescription =
    "Line range filter for drill-down (``\"N-M\"`` 1-indexed). Only\n"
    "meaningful alongside `element_id`. For comment segments,\n"
    "interpreted as comment-index range.";
constexpr std::string_view kGrepDescription =
    "Regex pattern for drill-down. Only meaningful alongside\n"
    "`element_id`. Returns matching lines/items plus context.";
constexpr std::string_view kContextDescription =
    "Context lines around each grep match in drill-down mode\n"
    "(default 3).";
constexpr std::string_view kRefreshDescription =
    "Force a re-fetch (skip cache) when in FETCH mode. Useful after\n"
    "an issue has been updated upstream.";

constexpr std::string_view kElementIdNeedsNumber =
    "element_id requires `number=N` (the issue/PR being drilled into).";
// Applied in github_issues when `context` is absent. The schema declares no default for that
// field, so only the description tells it. An explicit 0 is kept, since value_or replaces an
// absent value only.
constexpr std::uint64_t kDefaultContext = 3;
// Applies to lists only. A search passes an absent sort on as absent, which leaves the results in
// order of relevance.
constexpr std::string_view kListSort = "created";
// A FETCH reply longer than this is capped to a prefix of at most kReplyCap bytes.
constexpr std::size_t kReplyThreshold = 100'000;
// Well below the threshold: a reply of 100,000 bytes goes out whole, while one of 100,001 bytes
// shrinks to 40,000 at most, plus the notice that follows the prefix.
constexpr std::size_t kReplyCap = 40'000;

// Nullable because the reader takes null as absent for the optional fields.
Value optional_text() { return common::json::nullable(SchemaContext::string()); }

Value optional_count(std::string_view format) {
  return common::json::nullable(SchemaContext::integer(format, Sign::kUnsigned));
}

// The value is written by hand at each use in json_schema and must equal the initializer of the
// field in GithubIssuesArgs.
Value defaulted(Value schema, Value value) {
  return common::json::with_keyword(std::move(schema), "default", std::move(value));
}

// Answers a repeated FETCH with the ids alone, without the thread's text, for example "Cached
// org/repo#12 — 2 elements available: cb_1, comment_1".
std::string cached_notice(std::string_view repo, std::uint64_t number, const std::vector<std::string>& ids) {
  return fmt::format(
      "Cached {}#{} \u2014 {} elements available: {}\nUse element_id='...' to drill down, or refresh=true to "
      "re-fetch.",
      repo, number, ids.size(), fmt::join(ids, ", "));
}

// Thread `number` compacted, its elements stored for drill-down. The cache's mutex is held for
// the cache check and again for the store, never across the requests, so drill-downs of other
// threads are not held up by a slow fetch; a racing FETCH of the same thread stores the same map.
std::string fetch_thread(const GithubIssuesArgs& args, ElementCache& cache, const std::string& repo,
                         std::uint64_t number) {
  // github_issues checks the name only on its way to search and list, after the branch for a
  // number, so a fetch has to make its own check before it looks in the cache or sends a request.
  if (auto valid = validate_repo(repo); !valid) return std::move(valid.error());
  // The lock lasts until the end of this block. A thread with no stored elements gives an empty
  // list and is fetched again, even without `refresh`.
  if (!args.refresh) {
    std::lock_guard lock(cache.mutex);
    if (const auto ids = cache.element_ids(repo, number); !ids.empty()) return cached_notice(repo, number, ids);
  }
  auto fetched = fetch_issue_internal(repo, number);
  if (!fetched) return std::move(fetched.error());
  auto& [text, element_map] = *fetched;
  // Held to the end of the function, because fetch_reply may write to the cache as well. Other
  // threads that take the mutex cannot see the state between the two writes.
  std::lock_guard lock(cache.mutex);
  // The element map is optional. Without one the text is still returned, and fetch_reply may still
  // store the overflow element.
  if (element_map) cache.store_fetch(repo, number, *element_map);
  return detail::fetch_reply(cache, repo, number, std::move(text));
}

// Tells an empty search by its opening words, which must stay in step with the text built in
// search_issues_internal. A failure text does not start this way, so search_threads treats it as
// content and shows it.
bool no_results(std::string_view text) { return text.starts_with("No results"); }

// Issues, pull requests and Discussions matching the query, by kind; "all" (or any other
// kind) joins the three searches, leaving out those that found nothing.
std::string search_threads(const GithubIssuesArgs& args, const std::string& repo, const std::string& query) {
  // Reads the query and filters by reference, so only the kind differs between the issue search
  // and the pull request search.
  const auto issues_of = [&](std::string_view kind) {
    return search_issues_internal(repo, query, kind, args.state, args.sort, args.limit, args.labels);
  };
  if (args.kind == "issue" || args.kind == "pr") return issues_of(args.kind);
  // The sort key is not passed on, since the Discussions search takes none.
  const auto discussions = [&] { return search_discussions_graphql(repo, query, args.state, args.limit, args.labels); };
  if (args.kind == "discussion") return discussions();
  std::string issues = issues_of("issue");
  std::string pulls = issues_of("pr");
  std::string joined;
  // With at least one side empty, a single text is kept. Only pulls found: the pulls. Only issues
  // found: the issues. Neither found: the "No results" text of the issue search, which the test
  // after the Discussions search recognizes.
  if (no_results(issues) || no_results(pulls)) {
    joined = no_results(issues) && !no_results(pulls) ? std::move(pulls) : std::move(issues);
  } else {
    joined = issues + "\n\n" + pulls;
  }
  std::string found = discussions();
  // An empty Discussions search is dropped whatever the others gave. If all three found nothing,
  // the reply is therefore the "No results" text of the issue search.
  if (found.starts_with("No discussion")) return joined;
  if (no_results(joined)) return found;
  return joined + "\n\n" + found;
}

// The order of the tests is the order of precedence: `number` wins over `query`, and an
// `element_id` without a number is answered with an explanation even when a query is given.
std::string github_issues(const GithubIssuesArgs& args, ElementCache& cache,
                          const DefaultRepoProvider& default_repo) {
  auto repo = resolve_repo_from(default_repo, args.repo_name);
  if (!repo) return std::move(repo.error());
  if (args.number) {
    if (!args.element_id) return fetch_thread(args, cache, *repo, *args.number);
    // The returned string is built before the lock is released, so the element cannot change while
    // it is being read. No request is sent on this path.
    std::lock_guard lock(cache.mutex);
    return cache.retrieve(*repo, *args.number, *args.element_id, args.lines, args.grep,
                          args.context.value_or(kDefaultContext));
  }
  if (args.element_id) return std::string(kElementIdNeedsNumber);
  // Needed although list_issues_internal checks the name too: that check is passed over for
  // Discussions, and search_issues_internal has none.
  if (auto valid = validate_repo(*repo); !valid) return std::move(valid.error());
  // Tests for presence, not content, so an empty query text still selects search mode.
  if (args.query) return search_threads(args, *repo, *args.query);
  return list_issues_internal(*repo, args.kind, args.state, args.sort.value_or(std::string(kListSort)), args.limit,
                              args.labels);
}

}  // namespace

namespace detail {

// Keeps the full text reachable before cutting it: the whole reply goes into the cache as the
// element "overflow", then only a prefix and a notice are returned. The caller must hold the
// cache's mutex, as fetch_thread does.
std::string fetch_reply(ElementCache& cache, std::string_view repo, std::uint64_t number, std::string text) {
  if (text.size() <= kReplyThreshold) return text;
  // Counted on the full text, so the notice tells how far a `lines` range can reach, not how many
  // lines are shown.
  const std::size_t lines = compact::detail::line_count(text);
  // `total_chars` and the count in the notice are bytes, so a two-byte character counts as 2.
  nlohmann::json overflow = {{"content", text}, {"total_chars", text.size()}, {"total_lines", lines},
                             {"type", "overflow"}};
  // With the default handler, dump throws on bytes that are not valid UTF-8. The replace handler
  // writes U+FFFD in their place, so a thread with broken text can still be stored.
  cache.update_elements(repo, number,
                        nlohmann::json{{"overflow", std::move(overflow)}}.dump(
                            -1, ' ', false, nlohmann::json::error_handler_t::replace));
  std::string_view prefix = compact::detail::prefix_on_boundary(text, kReplyCap);
  // Ends the prefix on a whole line: with the last newline at byte 39,950, the prefix keeps the
  // 39,950 bytes before it. Without a newline, or with its only one at byte 0, the longer prefix
  // stands, as cutting there would leave nothing.
  if (const auto last_break = prefix.rfind('\n'); last_break != std::string_view::npos && last_break != 0) {
    prefix = prefix.substr(0, last_break);
  }
  return fmt::format(
      "{}\n\n... [{} chars, {} lines \u2014 truncated]\nUse element_id='overflow' with lines='N-M' or "
      "grep='pattern' to explore the full result.",
      prefix, text.size(), lines);
}

}  // namespace detail

// The member names must match those in read_value, and the defaults the initializers of the
// record. No member is marked as required, as every mode needs a different set.
Value GithubIssuesArgs::json_schema(SchemaContext&) {
  return ObjectSchema(OtherMembers::kIgnored)
      .member("number", described(optional_count("uint64"), "GitHub issue / PR / Discussion number (FETCH mode)."))
      .member("repo_name", described(optional_text(), "org/repo override; defaults to the active server repo."))
      .member("query", described(optional_text(), "Free-text query (SEARCH mode). Ignored when `number` is set."))
      .member("kind", described(defaulted(SchemaContext::string(), Value::string("all")),
                                "\"issue\" | \"pr\" | \"discussion\" | \"all\" (default)."))
      .member("state", described(defaulted(SchemaContext::string(), Value::string("open")),
                                 "\"open\" (default) | \"closed\" | \"all\"."))
      .member("sort", described(optional_text(), "Sort key. Default \"created\" for list mode, relevance for search."))
      .member("limit", described(defaulted(SchemaContext::integer("uint", Sign::kUnsigned), Value::from_u64(20)),
                                 "Max results to return (default 20)."))
      .member("labels", described(optional_text(), "Comma-separated label filter (e.g. \"bug,P0\")."))
      .member("element_id", described(optional_text(), kElementIdDescription))
      .member("lines", described(optional_text(), kLinesDescription))
      .member("grep", described(optional_text(), kGrepDescription))
      .member("context", described(optional_count("uint"), kContextDescription))
      .member("refresh", described(defaulted(SchemaContext::boolean(), Value::boolean(false)), kRefreshDescription))
      .build();
}

common::json::Status read_value(common::json::Reader& in, GithubIssuesArgs& out) {
  auto read = common::json::Fields(GithubIssuesArgs::kTypeName)
      .object_only()
      .optional("number", out.number)
      .optional("repo_name", out.repo_name)
      .optional("query", out.query)
      .defaulted("kind", out.kind)
      .defaulted("state", out.state)
      .optional("sort", out.sort)
      .defaulted("limit", out.limit)
      .optional("labels", out.labels)
      .optional("element_id", out.element_id)
      .optional("lines", out.lines)
      .optional("grep", out.grep)
      .optional("context", out.context)
      .defaulted("refresh", out.refresh)
      .read(in);
  // Returns before the NUL check, because after a failed read the record may be filled only in
  // part.
  if (!read) return read;
  return common::json::refuse_nul({{"repo_name", out.repo_name.value_or("")}});
}

void register_github_issues(tooling::TypedRoutes& server, SharedElementCache cache,
                            DefaultRepoProvider default_repo) {
  // The closure owns its share of the cache for as long as the handler lives. All calls thus use
  // one cache, which is what lets an element stored by one call be read by the next. `cache` must
  // not be null, since each call dereferences it.
  server.register_typed_tool<GithubIssuesArgs>(
      "github_issues", kIssuesDescription,
      [cache = std::move(cache), default_repo = std::move(default_repo)](const GithubIssuesArgs& args) -> std::string {
        return github_issues(args, *cache, default_repo);
      });
}

}  // namespace vireo::github
