#pragma once
// The `github_api` tool: its argument record and its registration.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/reader.hpp"
#include "common/json/schema.hpp"
#include "vireo/github/repo_resolution.hpp"

namespace vireo::tooling {
class TypedRoutes;
}

namespace vireo::github {

struct GithubApiArgs {
  static constexpr std::string_view kTypeName = "GithubApiArgs";
  std::string path;
  std::optional<std::string> repo_name;
  std::optional<std::uint64_t> truncate_at;

  // Its object schema; unknown members are ignored.
  static common::json::Value json_schema(common::json::SchemaContext& context);
};

// An object whose unknown members are skipped; `path` must be present.
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, GithubApiArgs& out);

// Registers "github_api" on `server`, holding `default_repo` (possibly empty).
void register_github_api(tooling::TypedRoutes& server, DefaultRepoProvider default_repo);

}  // namespace vireo::github
