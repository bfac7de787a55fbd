#pragma once
// One issue, pull request or Discussion of a repository, fetched with its conversation and
// compacted for an agent.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace vireo::github {

// Thread `number` of `repo` ("owner/name"): the issue or pull request over REST with its
// comments, timeline and, for a pull request, its merge state, reviews and files; the Discussion
// of that number over GraphQL when REST has no issue of it. Returns the compacted thread and its
// element map as compaction gave them, or the failure text. Blocks until every request it
// started has ended.
[[nodiscard]] std::expected<std::pair<std::string, std::optional<std::string>>, std::string> fetch_issue_internal(
    std::string_view repo, std::uint64_t number);

// Fetches the rest of thread `number` on one thread per request (comments; the timeline when
// `with_timeline`; for a pull request its object, reviews, review comments and, when
// `with_files`, files) and writes their keys into `record` on the calling thread, in that order
// whatever finishes first. A failed request leaves its keys empty or out and puts its text under
// `_fetch_errors`, by the request's name.
void fetch_single_discussion(std::string_view repo, std::uint64_t number, bool is_pull_request, bool with_timeline,
                             bool with_files, nlohmann::json& record);

}  // namespace vireo::github
