#include "vireo/github/api_tool.hpp"

#include <utility>

#include "common/json/decode.hpp"
#include "vireo/server/server/typed_tool.hpp"

namespace vireo::github {
namespace {

using common::json::SchemaContext;

constexpr std::string_view kDescription =
    "Read-only GET against the GitHub REST API. A repository-relative `path` is prefixed with \"/repos/\" and the "
    "repository name; a top-level resource passes through. Returns JSON, truncated at 80 KB by default.";

}  // namespace

common::json::Value GithubApiArgs::json_schema(SchemaContext&) {
  return common::json::ObjectSchema(common::json::OtherMembers::kIgnored)
      .required("path", SchemaContext::string())
      .member("repo_name", common::json::nullable(SchemaContext::string()))
      .member("truncate_at", common::json::nullable(SchemaContext::integer("uint", common::json::Sign::kUnsigned)))
      .build();
}

common::json::Status read_value(common::json::Reader& in, GithubApiArgs& out) {
  return common::json::Fields(GithubApiArgs::kTypeName)
      .object_only()
      .required("path", out.path)
      .optional("repo_name", out.repo_name)
      .optional("truncate_at", out.truncate_at)
      .read(in);
}

void register_github_api(server::server::McpServer& server, server::server::DefaultRepoProvider default_repo) {
  server.register_typed_tool<GithubApiArgs>(
      "github_api", kDescription, [default_repo = std::move(default_repo)](const GithubApiArgs&) -> std::string {
        return "internal error: github_api is not built yet";
      });
}

}  // namespace vireo::github
