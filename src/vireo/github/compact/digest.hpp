#pragma once
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace vireo::github::compact {

// Replaces a `comments` array of 51 entries or more by its first and last 5, a notice of the
// omitted middle and up to 15 maintainer highlights; each omitted comment is stored as
// "comment_{position}" and the whole middle as "comments_middle" (`elements` may be null).
// Returns the step text, nothing when the thread was left alone.
std::optional<std::string> digest_comments(nlohmann::json& thread, nlohmann::json* elements);

}  // namespace vireo::github::compact
