#pragma once
// Lenient readers of GitHub's JSON: a missing key or a value of another type reads as absent
// or as the default, never as a failure. A value that is not an object has no keys.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vireo::github {

// The member `key` of `value`, or null when `value` is not an object or lacks it.
const nlohmann::json* member_of(const nlohmann::json& value, std::string_view key);

// The text under `key`, else `fallback`.
std::string text_or(const nlohmann::json& value, std::string_view key, std::string_view fallback);

// The number under `key` when it is a non-negative integer (2.5, -1 and "3" are absent).
std::optional<std::uint64_t> unsigned_of(const nlohmann::json& value, std::string_view key);

// The login of the object under `key` ("user", "author" or "actor"); an empty login stays
// empty; "(deleted)" when there is no text login.
std::string author_of(const nlohmann::json& value, std::string_view key);

// The `body` text trimmed of Unicode white space, or null when it is not a text or nothing is left.
nlohmann::json trimmed_body(const nlohmann::json& value);

}  // namespace vireo::github
