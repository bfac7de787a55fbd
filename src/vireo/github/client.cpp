/*
 * Sends REST GETs and GraphQL POSTs to GitHub and turns their outcomes into parsed JSON or a ready
 * message. gh_get checks the base and the origin, then goes through rest_get_with_retry, which
 * adds the token and repeats passing failures; the status of the final answer picks the result.
 * GraphQL calls need a token, are sent once and are judged by graphql_answer, because a 2xx answer
 * can still carry errors. http_get_plain does without the checks, the token and the retries. The
 * checks must stay ahead of the request that carries the token.
 */
#include "vireo/github/client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "common/text/utf8.hpp"
#include "vireo/github/auth.hpp"
#include "vireo/github/detail/agent.hpp"
#include "vireo/github/detail/rest.hpp"

namespace vireo::github {
namespace detail {
namespace {

constexpr std::string_view kUserAgent = "User-Agent: vireo";
constexpr int kAttempts = 4;
constexpr std::chrono::milliseconds kFirstWait{500};
// With four attempts the waits stop at 2,000 ms. Doubling from 500 would first meet this cap at
// the seventh wait, where 32,000 becomes 30,000.
constexpr std::chrono::milliseconds kLongestWait{30'000};

// A transport failure has no status, so it is tested before the status is read. Other 4xx answers,
// a 403 for the rate limit among them, are final at once.
bool is_retried(const HttpOutcome& outcome) {
  return !outcome || outcome->status == 429 || (outcome->status >= 500 && outcome->status <= 599);
}

}  // namespace

// A text means refuse, none means go on. Callers ask before sending, so that the bearer token does
// not leave over an unencrypted connection.
std::optional<std::string> base_refusal(std::string_view base) {
  if (is_https_address(base)) return std::nullopt;
  return std::string("GitHub API error: the API base must be an https address");
}

std::string off_base_refusal(std::string_view url) {
  return fmt::format("GitHub API error: refusing to request {}: not under the configured API base", url);
}

HttpOutcome rest_get_with_retry(const std::string& url) {
  // The request is rebuilt inside the lambda, so each attempt reads the token afresh. Without a
  // token the GET is still sent, unauthenticated.
  return call_with_retry([&url] {
    Request request{.url = url, .headers = {"Accept: application/vnd.github+json", std::string(kUserAgent)}, .post_body = {}};
    if (auto token = auth_token()) request.headers.push_back("Authorization: Bearer " + *token);
    return perform(request);
  });
}

std::expected<nlohmann::json, std::string> parse_json(std::string_view body, std::string_view prefix) {
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(fmt::format("{}JSON parse error: {}", prefix, error.what()));
  }
}

std::string body_text(const HttpResponse& response) { return common::text::lossy_utf8(response.body); }

std::string forbidden_text(const HttpResponse& response, std::string_view rate_limit_text) {
  auto [permissions, body] = forbidden_parts(response);
  // Tested before the permissions, since GitHub also uses 403 for rate limits and a permission
  // hint would then mislead. The match ignores case, and the given text replaces the body.
  if (common::text::to_lower(body).find("rate limit") != std::string::npos) return std::string(rate_limit_text);
  if (!permissions) return fmt::format("GitHub API forbidden: {}", body);
  return fmt::format(
      "GitHub API forbidden: {} (GitHub reports this endpoint requires {}: {} \u2014 a fine-grained PAT must grant "
      "exactly those permissions, a classic token the matching scope)",
      body, "x-accepted-github-permissions", *permissions);
}

bool is_success(const HttpResponse& response) { return response.status >= 200 && response.status <= 299; }

}  // namespace detail

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  const auto found = std::find_if(headers.begin(), headers.end(), [name](const auto& h) { return h.first == name; });
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

HttpOutcome call_with_retry(const std::function<HttpOutcome()>& attempt) {
  std::chrono::milliseconds wait = detail::kFirstWait;
  for (int made = 1;; ++made) {
    HttpOutcome outcome = attempt();
    // Leaving before the pause means no sleep follows the last attempt.
    if (made == detail::kAttempts || !detail::is_retried(outcome)) return outcome;
    detail::pause(wait);
    wait = std::min(wait * 2, detail::kLongestWait);
  }
}

std::pair<std::optional<std::string>, std::string> forbidden_parts(const HttpResponse& response) {
  std::optional<std::string> permissions;
  if (auto value = response.header("x-accepted-github-permissions")) {
    // `trimmed` borrows from `value`, so it is copied before this block ends.
    const std::string_view trimmed = common::text::trim_unicode(*value);
    if (!trimmed.empty()) permissions = std::string(trimmed);
  }
  return {std::move(permissions), detail::body_text(response)};
}

std::expected<nlohmann::json, std::string> gh_get(std::string_view path) {
  const std::string base = api_base();
  if (auto refused = detail::base_refusal(base)) return std::unexpected(std::move(*refused));
  // Anything starting with "http" counts as absolute, so a relative path like "httpd/x" goes to
  // the origin check instead of being placed under the base.
  const bool absolute = path.size() >= 4 && path.starts_with("http");
  // rest_get_with_retry adds the token whatever the host is, so a URL off the base's origin has to
  // stop here.
  if (absolute && !detail::same_origin(path, base)) return std::unexpected(detail::off_base_refusal(path));
  const std::string url = absolute ? std::string(path) : fmt::format("{}/{}", base, path);
  const HttpOutcome outcome = detail::rest_get_with_retry(url);
  if (!outcome) return std::unexpected(fmt::format("GitHub API error: {}", outcome.error()));
  if (detail::is_success(*outcome)) return detail::parse_json(outcome->body);
  if (outcome->status == 403) return std::unexpected(detail::forbidden_text(*outcome));
  if (outcome->status == 404) return std::unexpected(fmt::format("Not found: {}", path));
  return std::unexpected(fmt::format("GitHub API error ({}): {}", outcome->status, detail::body_text(*outcome)));
}

namespace {

std::unexpected<GraphqlFailure> graphql_failed(std::string text) {
  return std::unexpected(GraphqlFailure{false, std::move(text)});
}

// The "data" of a GraphQL answer, or why there is none.
std::expected<nlohmann::json, GraphqlFailure> graphql_answer(const HttpResponse& response) {
  if (response.status == 401) {
    return graphql_failed("GitHub token is invalid or expired. Check GITHUB_TOKEN / GH_TOKEN.");
  }
  if (!detail::is_success(response)) {
    return graphql_failed(fmt::format("GitHub GraphQL error ({}): {}", response.status, detail::body_text(response)));
  }
  auto value = detail::parse_json(response.body, "GraphQL ");
  if (!value) return graphql_failed(std::move(value.error()));
  if (!value->is_object()) return graphql_failed("GitHub GraphQL: no 'data' in response");
  // Checked before "data", so an answer with both partial data and errors is a failure; an empty
  // "errors" list is not. This is the one failure marked errors_answer = true.
  if (const auto errors = value->find("errors"); errors != value->end() && errors->is_array() && !errors->empty()) {
    const auto& first = errors->front();
    const auto message = first.is_object() ? first.find("message") : first.end();
    const bool has_text = first.is_object() && message != first.end() && message->is_string();
    return std::unexpected(GraphqlFailure{
        true, fmt::format("GitHub GraphQL error: {}", has_text ? message->get<std::string>() : "Unknown GraphQL error")});
  }
  // A "data" member that is present but null is returned as a null value, not as a failure.
  const auto data = value->find("data");
  if (data == value->end()) return graphql_failed("GitHub GraphQL: no 'data' in response");
  return *data;
}

}  // namespace

std::expected<nlohmann::json, GraphqlFailure> gh_graphql_call(std::string_view query, const nlohmann::json& variables) {
  const auto token = auth_token();
  if (!token) return graphql_failed("GitHub token required for Discussions (GraphQL API). Set GITHUB_TOKEN or GH_TOKEN.");
  const std::string base = api_base();
  if (auto refused = detail::base_refusal(base)) return graphql_failed(std::move(*refused));
  const auto replace = nlohmann::json::error_handler_t::replace;
  // Both parts are dumped as JSON before being placed, so quotes and line breaks in the query are
  // escaped: the query {a} with an empty object gives {"query":"{a}","variables":{}}.
  const std::string body = fmt::format(R"({{"query":{},"variables":{}}})",
                                       nlohmann::json(std::string(query)).dump(-1, ' ', false, replace),
                                       variables.dump(-1, ' ', false, replace));
  const detail::Request request{
      .url = base + "/graphql",
      .headers = {"Authorization: Bearer " + *token, std::string(detail::kUserAgent), "Content-Type: application/json",
                  "Accept:"},
      .post_body = body};
  const HttpOutcome outcome = detail::perform(request);
  if (!outcome) return graphql_failed(fmt::format("GitHub GraphQL error: {}", outcome.error()));
  return graphql_answer(*outcome);
}

std::expected<nlohmann::json, std::string> gh_graphql(std::string_view query, const nlohmann::json& variables) {
  auto data = gh_graphql_call(query, variables);
  // Drops errors_answer; a caller that must tell the two kinds of failure apart needs
  // gh_graphql_call.
  if (!data) return std::unexpected(std::move(data.error().text));
  return std::move(*data);
}

std::expected<PlainResponse, std::string> http_get_plain(std::string_view url) {
  const HttpOutcome outcome =
      detail::perform(detail::Request{.url = std::string(url), .headers = {std::string(detail::kUserAgent)}, .post_body = {}});
  if (!outcome) return std::unexpected(fmt::format("GitHub API error: {}", outcome.error()));
  // Any status counts as success here, a 404 included, so the caller must look at it.
  return PlainResponse{outcome->status, outcome->body};
}

}  // namespace vireo::github
