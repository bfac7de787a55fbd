#pragma once
// The `screen_stargazers` tool: its argument record and its registration.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/reader.hpp"
#include "common/json/schema.hpp"
#include "vireo/github/repo_resolution.hpp"
#include "vireo/screening/calendar.hpp"
#include "vireo/screening/store.hpp"

namespace vireo::tooling {
class TypedRoutes;
}

namespace vireo::screening {

// The arguments of one call, in the order the schema lists them; every one may be left out.
struct ScreenStargazersArgs {
  static constexpr std::string_view kTypeName = "ScreenStargazersArgs";
  static constexpr common::json::PropertyOrder kPropertyOrder = common::json::PropertyOrder::kDeclared;
  std::optional<std::string> repo;
  std::optional<std::string> users;
  std::optional<std::string> preset;
  std::optional<std::string> rank_by;
  std::optional<std::uint64_t> top;
  std::optional<std::uint64_t> min_keywords;
  std::optional<std::string> active_since;
  bool adopters_only = false;
  bool stack_only = false;
  std::optional<std::string> keywords;
  std::optional<std::string> stack;
  std::optional<std::uint64_t> max_stargazers;
  std::optional<std::string> element_id;
  bool refresh = false;

  // Its object schema, each property with its description; unknown members are ignored.
  static common::json::Value json_schema(common::json::SchemaContext& context);
};

// An object whose unknown members are skipped; null is absent for the optional fields.
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, ScreenStargazersArgs& out);

// Registers "screen_stargazers" on `server`. Its calls share `store`, resolve a missing `repo`
// through `default_repo` (possibly empty) and date the scoring by the year `clock` reads.
void register_screen_stargazers(tooling::TypedRoutes& server, SharedScreenStore store,
                                github::DefaultRepoProvider default_repo,
                                UnixClock clock = system_unix_seconds);

}  // namespace vireo::screening
