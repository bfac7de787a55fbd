/*
 * Turns a tool call's path into a GitHub REST URL, fetches it and returns the JSON answer as
 * indented, length-limited text. read_value decodes the arguments; the handler registered at the
 * end runs github_api, which goes from request_url to gh_get to reply_text. A failure reported by
 * one of the first two comes back as the tool's ordinary reply text. The only state kept between
 * calls is the default repository provider held by the handler.
 */
#include "vireo/github/api_tool.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

#include "common/json/decode.hpp"
#include "common/json/decode_as_written.hpp"
#include "vireo/github/client.hpp"
#include "vireo/github/compact/detail/text_cut.hpp"
#include "vireo/github/detail/schema_words.hpp"
#include "vireo/github/repo_name.hpp"
#include "vireo/github/url_text.hpp"
#include "vireo/tooling/typed_tool.hpp"

namespace vireo::github {
namespace {

using common::json::SchemaContext;
using common::json::Value;
using detail::described;

constexpr std::string_view kDescription =
    "Read-only GET against the GitHub REST API. `path` may be a repo-relative endpoint (\"pulls?state=open\", "
    "\"commits/abc123\", \"branches\", \"compare/main...feature\") which is auto-prefixed with /repos/<repo_name>/, "
    "or a top-level resource (\"search/issues?q=...\", \"users/octocat\", \"repos/owner/name\") which passes "
    "through. A leading slash is optional and accepted on either form. Returns JSON, truncated at 80 KB by default.";

constexpr std::string_view kPathDescription =
    "API path, with or without a leading slash. Repo-relative paths\n"
    "(e.g. \"pulls?state=open\", \"commits/abc\", \"branches\",\n"
    "\"compare/main...x\") are prefixed with /repos/<repo_name>/. Top-level\n"
    "resources (\"search/issues?q=...\", \"users/octocat\", \"repos/o/r\") pass\n"
    "through. A leading slash is accepted on either form \u2014 \"/repos/o/r\"\n"
    "and \"repos/o/r\" resolve identically.";

// Matched as plain prefixes. Entries ending in "/" need that slash: "users/octocat" is top-level,
// while a bare "users" is repo-relative. "rate_limit" has none because that endpoint is requested
// on its own.
constexpr std::array<std::string_view, 6> kTopLevelPrefixes = {"search/", "users/",     "orgs/",
                                                               "gists/",  "rate_limit", "repos/"};
// Counted in bytes. The tool description and the truncate_at description both state this default,
// so the three change together.
constexpr std::uint64_t kDefaultLimit = 80'000;
constexpr std::string_view kTruncatedNotice = "\n\n... (truncated, refine your query)";

bool is_top_level(std::string_view rest) {
  for (const auto prefix : kTopLevelPrefixes) {
    if (rest.starts_with(prefix)) return true;
  }
  return false;
}

// The request URL of the call, or the repository resolution's failure. The repository is
// resolved only when the path needs one or the call names one.
std::expected<std::string, std::string> request_url(const GithubApiArgs& args,
                                                    const DefaultRepoProvider& default_repo) {
  std::string_view rest = args.path;
  // Must come before the prefix test, whose entries have no leading slash: "/repos/o/r" would
  // otherwise be taken as repo-relative.
  if (rest.starts_with('/')) rest.remove_prefix(1);
  const bool top_level = is_top_level(rest);
  std::string repo;
  // A named repository is resolved even when a top-level path leaves it out of the URL, so a
  // failure to resolve it still ends the call. Without a name, "rate_limit" needs no default
  // repository.
  if (!top_level || args.repo_name) {
    auto resolved = resolve_repo_from(default_repo, args.repo_name);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    repo = std::move(*resolved);
  }
  const std::string escaped = escape_url_bytes(rest);
  if (top_level) return api_base() + "/" + escaped;
  return api_base() + "/repos/" + repo_path(repo) + "/" + escaped;
}

// The answer written with two-space indentation, cut at `limit` bytes on a character boundary.
std::string reply_text(const nlohmann::json& value, std::uint64_t limit) {
  // Strings that are not valid UTF-8 get replacement characters here; the strict handler would
  // throw instead.
  std::string text = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  if (text.size() <= limit) return text;
  // The notice comes on top of the limit, so a cut reply can be longer than `limit` bytes; a limit
  // of 0 leaves the notice alone.
  return std::string(compact::detail::prefix_on_boundary(text, limit)) + std::string(kTruncatedNotice);
}

std::string github_api(const GithubApiArgs& args, const DefaultRepoProvider& default_repo) {
  auto url = request_url(args, default_repo);
  if (!url) return std::move(url.error());
  auto value = gh_get(*url);
  if (!value) return std::move(value.error());
  return reply_text(*value, args.truncate_at.value_or(kDefaultLimit));
}

}  // namespace

Value GithubApiArgs::json_schema(SchemaContext&) {
  return common::json::ObjectSchema(common::json::OtherMembers::kIgnored)
      .required("path", described(SchemaContext::string(), kPathDescription))
      .member("repo_name", described(common::json::nullable(SchemaContext::string()),
                                     "org/repo override; defaults to the active server repo."))
      .member("truncate_at",
              described(common::json::nullable(SchemaContext::integer("uint", common::json::Sign::kUnsigned)),
                        "Truncate response body at N chars (default 80,000)."))
      .build();
}

common::json::Status read_value(common::json::Reader& in, GithubApiArgs& out) {
  auto read = common::json::Fields(GithubApiArgs::kTypeName)
                  .object_only()
                  .required("path", out.path)
                  .optional("repo_name", out.repo_name)
                  .optional("truncate_at", out.truncate_at)
                  .read(in);
  if (!read) return read;
  // Runs only after the fields are read, so `out` is already filled when a NUL turns the result
  // into a refusal.
  return common::json::refuse_nul({{"path", out.path}, {"repo_name", out.repo_name.value_or("")}});
}

void register_github_api(tooling::TypedRoutes& server, DefaultRepoProvider default_repo) {
  // The handler takes the provider over by move, so later calls can use it after this function has
  // returned.
  server.register_typed_tool<GithubApiArgs>(
      "github_api", kDescription, [default_repo = std::move(default_repo)](const GithubApiArgs& args) -> std::string {
        return github_api(args, default_repo);
      });
}

}  // namespace vireo::github
