#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vireo::github::compact {

// The element map is a JSON object keyed by element id, plus the shared counter "_n".
// Reductions take it as `nlohmann::json*`: null means no map, so nothing is stored and no id shown.

// Takes the next counter value n ("_n" read as 0 when missing or not an unsigned integer, then
// n + 1 stored back) and returns "{prefix}{n}".
std::string next_id(nlohmann::json& map, std::string_view prefix);
// Stores `element` under `id`, replacing what the id held.
void store(nlohmann::json& map, const std::string& id, nlohmann::json element);

// `value[key]` when `value` is an object holding a text there, else `fallback`.
std::string text_field(const nlohmann::json& value, std::string_view key, std::string_view fallback = "");
// The value of a JSON number holding a non-negative integer, else nothing.
std::optional<std::uint64_t> as_unsigned(const nlohmann::json& value);
// `value[key]` when `value` is an object holding an unsigned integer there, else 0.
std::uint64_t unsigned_field(const nlohmann::json& value, std::string_view key);
// Whether the comment's "author_association" is exactly "OWNER", "MEMBER" or "COLLABORATOR".
bool is_maintainer(const nlohmann::json& comment);

}  // namespace vireo::github::compact
