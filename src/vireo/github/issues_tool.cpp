#include "vireo/github/issues_tool.hpp"

#include <expected>
#include <string>
#include <utility>

#include "common/json/decode.hpp"
#include "vireo/server/server/typed_tool.hpp"

namespace vireo::github {
namespace {

using common::json::ObjectSchema;
using common::json::OtherMembers;
using common::json::SchemaContext;
using common::json::Sign;
using common::json::Value;

constexpr std::string_view kIssuesDescription =
    "Read GitHub issues, pull requests and Discussions. Pass `number` to fetch one thread in compacted form, "
    "`query` to search, or neither to list the repository's items. `kind` is \"issue\", \"pr\", \"discussion\" or "
    "\"all\"; `state` is \"open\", \"closed\" or \"all\". Pass `element_id` with `number` to retrieve an element "
    "that a fetch collapsed.";

Value optional_text() { return common::json::nullable(SchemaContext::string()); }

Value optional_count(std::string_view format) {
  return common::json::nullable(SchemaContext::integer(format, Sign::kUnsigned));
}

Value defaulted(Value schema, Value value) {
  return common::json::with_keyword(std::move(schema), "default", std::move(value));
}

}  // namespace

Value GithubIssuesArgs::json_schema(SchemaContext&) {
  return ObjectSchema(OtherMembers::kIgnored)
      .member("number", optional_count("uint64"))
      .member("repo_name", optional_text())
      .member("query", optional_text())
      .member("kind", defaulted(SchemaContext::string(), Value::string("all")))
      .member("state", defaulted(SchemaContext::string(), Value::string("open")))
      .member("sort", optional_text())
      .member("limit", defaulted(SchemaContext::integer("uint", Sign::kUnsigned), Value::from_u64(20)))
      .member("labels", optional_text())
      .member("element_id", optional_text())
      .member("lines", optional_text())
      .member("grep", optional_text())
      .member("context", optional_count("uint"))
      .member("refresh", defaulted(SchemaContext::boolean(), Value::boolean(false)))
      .build();
}

common::json::Status read_value(common::json::Reader& in, GithubIssuesArgs& out) {
  return common::json::Fields(GithubIssuesArgs::kTypeName)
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
}

void register_github_issues(server::server::McpServer& server, SharedElementCache cache,
                            server::server::DefaultRepoProvider default_repo) {
  server.register_typed_route<GithubIssuesArgs>(
      "github_issues", kIssuesDescription,
      [cache = std::move(cache), default_repo = std::move(default_repo)](const GithubIssuesArgs&) -> server::server::TypedAnswer {
        return std::unexpected(std::string("internal error: github_issues is not built yet"));
      });
}

}  // namespace vireo::github
