#pragma once
// The one GitHub client of the toolkit: REST GET with retries, the book-ends paginated GET, one
// GraphQL POST and a plain GET, all on one process-wide HTTPS agent. Every operation blocks the
// calling thread and returns its failure as a ready-to-show text; any thread may call any of them.
// The token never appears in a text, an event or a URL.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vireo::github {

// Where the agent sends its requests; read from the environment once, when the agent is made.
struct ClientSettings {
  // REST base without a trailing "/" (`VIREO_GITHUB_API_URL`); GraphQL goes to it + "/graphql".
  std::string api_base = "https://api.github.com";
  // Certificates that vouch for the server (`VIREO_GITHUB_CA_BUNDLE`); none: the system's roots.
  std::optional<std::filesystem::path> ca_bundle;

  static ClientSettings from_environment();
};

// The pause between two attempts of a retried request.
using Sleeper = std::function<void(std::chrono::milliseconds)>;

// For tests: replaces the agent's settings and its retry sleeper (made first when need be).
void replace_client_for_tests(ClientSettings settings, Sleeper sleeper);

// The REST base of the agent's settings.
std::string api_base();

// One answer of the server; header names are lower-case, in arrival order.
struct HttpResponse {
  long status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  // The value of the first header `name` (lower-case), if present.
  std::optional<std::string> header(std::string_view name) const;
};
// An answer, or the HTTPS client's text for a transport failure.
using HttpOutcome = std::expected<HttpResponse, std::string>;

// Runs `attempt` up to 4 times, sleeping 500, 1,000 and 2,000 ms between attempts, while it
// fails in transport or answers 429 or 5xx; returns the last outcome.
HttpOutcome call_with_retry(const std::function<HttpOutcome()>& attempt);

// One GET of `path`: an absolute URL ("http…", at least 4 bytes) on the API base's origin, or a
// path under the base. The value of a 2xx JSON answer, or the failure text.
[[nodiscard]] std::expected<nlohmann::json, std::string> gh_get(std::string_view path);

// The list elements of the first `head` pages of `path` (following rel="next") and of its last
// `tail` pages (by "page="), then {"_skipped_middle": true} when pages were left out or a tail
// page failed. (0, 0) reads every page.
[[nodiscard]] std::expected<nlohmann::json, std::string> gh_get_paginated_bookends(std::string_view path,
                                                                                  std::uint64_t head,
                                                                                  std::uint64_t tail);

// The URL of relation `rel` in the "link" header text `link`.
std::optional<std::string> parse_link_rel(std::string_view link, std::string_view rel);

// The first valid "page" query parameter of `url` (decimal, optional "+").
std::optional<std::uint64_t> page_number(std::string_view url);

// Of a 403 answer: the trimmed "x-accepted-github-permissions" value (none when blank) and the body.
std::pair<std::optional<std::string>, std::string> forbidden_parts(const HttpResponse& response);

// One GraphQL POST of `query` with `variables`: the value under "data", or the failure text.
[[nodiscard]] std::expected<nlohmann::json, std::string> gh_graphql(std::string_view query,
                                                                   const nlohmann::json& variables);

// A failed GraphQL call: the request failed, or GitHub answered with "errors" (how it reports,
// among others, a number that names no discussion).
struct GraphqlFailure {
  bool errors_answer = false;
  std::string text;  // the text gh_graphql gives
};
// gh_graphql with the kind of its failure.
[[nodiscard]] std::expected<nlohmann::json, GraphqlFailure> gh_graphql_call(std::string_view query,
                                                                            const nlohmann::json& variables);

struct PlainResponse {
  long status = 0;
  std::string body;
};
// One GET of `url` without a token and without retries.
[[nodiscard]] std::expected<PlainResponse, std::string> http_get_plain(std::string_view url);

}  // namespace vireo::github
