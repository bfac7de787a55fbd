#pragma once
// The issues and pull requests of a repository as one line each: listed over REST, or found by
// the REST search. Every operation returns text, its failure's included.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vireo::github {

// The newest items of `repo` in `state` by `sort`, at most `limit` (100 at most) from one page:
// pull requests for the kind "pr", issues without pull requests for "issue", Discussions for
// "discussion", and issues with pull requests marked " [PR]" for any other kind. `labels` goes
// to the issue listings only.
std::string list_issues_internal(std::string_view repo, std::string_view kind, std::string_view state,
                                 std::string_view sort, std::uint64_t limit, const std::optional<std::string>& labels);

// The issues and pull requests of `repo` that match `query`, restricted by kind, state and
// labels, at most `limit` (100 at most), in GitHub's order for `sort` (relevance when none).
std::string search_issues_internal(std::string_view repo, std::string_view query, std::string_view kind,
                                   std::string_view state, const std::optional<std::string>& sort,
                                   std::uint64_t limit, const std::optional<std::string>& labels);

// "  #{number}{labels} {title} — {author} ({date}{comments})", without a newline.
std::string format_issue_line(const nlohmann::json& item);

// " [{names}]" with the item's label names joined by ", "; empty when it has none.
std::string format_label_tags(const nlohmann::json& item);

}  // namespace vireo::github
