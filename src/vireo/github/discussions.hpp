#pragma once
// GitHub Discussions over GraphQL (operations Discussion, DiscussionSearch and DiscussionList):
// one discussion as a thread record, search and listing as text.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vireo::github {

// Why a discussion could not be fetched: GitHub has none of that number (a null or missing
// discussion, or an "errors" answer), or the request failed.
struct DiscussionError {
  enum class Kind { kNotFound, kRequestFailed };
  Kind kind;
  std::string text;
};

// Discussion `number` of `repo` ("owner/name") as a thread record of "type" "discussion".
[[nodiscard]] std::expected<nlohmann::json, DiscussionError> fetch_discussion_graphql(std::string_view repo,
                                                                                     std::uint64_t number);

// The discussions of `repo` matching `query`, one line each under a header; a failure's text.
std::string search_discussions_graphql(std::string_view repo, std::string_view query, std::string_view state,
                                       std::uint64_t limit, const std::optional<std::string>& labels);

// The newest discussions of `repo` in `state` ("open", "closed", anything else: all), by
// creation or, for the sort "updated", by update; a failure's text.
std::string list_discussions_graphql(std::string_view repo, std::string_view state, std::string_view sort,
                                     std::uint64_t limit);

}  // namespace vireo::github
