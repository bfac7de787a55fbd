#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace common::json {
class Value;
}

namespace cadentia::enrich {

// Defensive readers of Last.fm answers. A JSON value is passed as a pointer that may be null
// (the member is absent); a member of an unexpected JSON kind counts as absent.

// The member `name` of `value` when `value` is an object holding it; null pointer otherwise.
const common::json::Value* member(const common::json::Value* value, std::string_view name);

// The text of a JSON string, trimmed of Unicode white space, when something remains; nothing for
// every other kind (numbers are never turned into text).
std::optional<std::string> text_of(const common::json::Value* value);

// The items of a list: an array's elements in order, or a single object as its one item (Last.fm
// sends a lone item as an object); no items for anything else.
std::vector<const common::json::Value*> list_items(const common::json::Value* value);

// An integer that fits 64 signed bits, given as a JSON integer (no fraction or exponent) or as a
// string of an optional sign and decimal digits (trimmed); nothing otherwise.
std::optional<std::int64_t> opt_int(const common::json::Value* value);

// The (lower-cased name, count) of each item of `value`.`tag` that has a name, duplicates kept.
std::vector<std::pair<std::string, std::optional<std::int64_t>>> tag_pairs(const common::json::Value* value);

// The names of tag_pairs(value), each at its first occurrence only.
std::vector<std::string> tag_names_unfiltered(const common::json::Value* value);

// The `name` text of each item of the list `value` (letter case kept), duplicates kept.
std::vector<std::string> collect_names(const common::json::Value* value);

// A similar-track match score: a JSON number, or a string holding a decimal number; 0 for
// anything else and for a value that is not finite as a 32-bit float.
float match_weight_of(const common::json::Value* value);

}  // namespace cadentia::enrich
