#include "vireo/screening/screen_tool.hpp"

#include <expected>
#include <string>
#include <utility>

#include "common/json/decode.hpp"
#include "vireo/server/server/typed_tool.hpp"

namespace vireo::screening {
namespace {

using common::json::SchemaContext;
using common::json::Value;

constexpr std::string_view kDescription =
    "Screen the stargazers of a repository (`repo`) or a list of GitHub users (`users`) on four score axes: "
    "relatedness, popularity, effort and recency. Presets: \"outreach\", \"peers\", \"legends\", \"intel\", "
    "\"adopters\". Filters narrow the screen; `element_id` drills down into \"cohort:\" plus a cohort key, "
    "\"user:\" plus a login, a repository of a user, or its README.";

Value optional_text() { return common::json::nullable(SchemaContext::string()); }

Value optional_count() {
  return common::json::nullable(SchemaContext::integer("uint", common::json::Sign::kUnsigned));
}

Value flag() { return common::json::with_keyword(SchemaContext::boolean(), "default", Value::boolean(false)); }

}  // namespace

Value ScreenStargazersArgs::json_schema(SchemaContext&) {
  return common::json::ObjectSchema(common::json::OtherMembers::kIgnored)
      .member("repo", optional_text())
      .member("users", optional_text())
      .member("preset", optional_text())
      .member("rank_by", optional_text())
      .member("top", optional_count())
      .member("min_keywords", optional_count())
      .member("active_since", optional_text())
      .member("adopters_only", flag())
      .member("stack_only", flag())
      .member("keywords", optional_text())
      .member("stack", optional_text())
      .member("max_stargazers", optional_count())
      .member("element_id", optional_text())
      .member("refresh", flag())
      .build();
}

common::json::Status read_value(common::json::Reader& in, ScreenStargazersArgs& out) {
  return common::json::Fields(ScreenStargazersArgs::kTypeName)
      .object_only()
      .optional("repo", out.repo)
      .optional("users", out.users)
      .optional("preset", out.preset)
      .optional("rank_by", out.rank_by)
      .optional("top", out.top)
      .optional("min_keywords", out.min_keywords)
      .optional("active_since", out.active_since)
      .defaulted("adopters_only", out.adopters_only)
      .defaulted("stack_only", out.stack_only)
      .optional("keywords", out.keywords)
      .optional("stack", out.stack)
      .optional("max_stargazers", out.max_stargazers)
      .optional("element_id", out.element_id)
      .defaulted("refresh", out.refresh)
      .read(in);
}

void register_screen_stargazers(server::server::McpServer& server, SharedScreenStore store,
                                server::server::DefaultRepoProvider default_repo) {
  server.register_typed_route<ScreenStargazersArgs>(
      "screen_stargazers", kDescription,
      [store = std::move(store), default_repo = std::move(default_repo)](const ScreenStargazersArgs&) -> server::server::TypedAnswer {
        return std::unexpected(std::string("internal error: screen_stargazers is not built yet"));
      });
}

}  // namespace vireo::screening
