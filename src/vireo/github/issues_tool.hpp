#pragma once
// The `github_issues` tool: its argument record and its registration.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/reader.hpp"
#include "common/json/schema.hpp"
#include "vireo/github/element_cache.hpp"
#include "vireo/github/repo_resolution.hpp"

namespace vireo::tooling {
class TypedRoutes;
}

namespace vireo::github {

struct GithubIssuesArgs {
  static constexpr std::string_view kTypeName = "GithubIssuesArgs";
  std::optional<std::uint64_t> number;
  std::optional<std::string> repo_name;
  std::optional<std::string> query;
  std::string kind = "all";
  std::string state = "open";
  std::optional<std::string> sort;
  std::uint64_t limit = 20;
  std::optional<std::string> labels;
  std::optional<std::string> element_id;
  std::optional<std::string> lines;
  std::optional<std::string> grep;
  std::optional<std::uint64_t> context;
  bool refresh = false;

  // Its object schema; unknown members are ignored.
  static common::json::Value json_schema(common::json::SchemaContext& context);
};

// An object whose unknown members are skipped; null is absent for the optional fields.
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, GithubIssuesArgs& out);

// Registers "github_issues" on `server`, holding `cache` and `default_repo` (possibly empty).
void register_github_issues(tooling::TypedRoutes& server, SharedElementCache cache,
                            DefaultRepoProvider default_repo);

}  // namespace vireo::github
