#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace cadentia::enrich::detail {

// `text` with full Unicode lower-casing: İ becomes "i̇" and a word-final Σ becomes ς.
std::string lower_unicode(std::string_view text);

// The first `count` characters (Unicode scalar values) of UTF-8 `text`, or all of it.
std::string_view first_characters(std::string_view text, std::size_t count);

}  // namespace cadentia::enrich::detail
