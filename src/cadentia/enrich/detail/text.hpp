#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace cadentia::enrich::detail {

// Whether `c` has the Unicode White_Space property.
bool is_white_space(char32_t c);

// `text` without Unicode white space (the White_Space property) at either end.
std::string_view trim_unicode(std::string_view text);

// `text` with full Unicode lower-casing: İ becomes "i̇" and a word-final Σ becomes ς.
std::string lower_unicode(std::string_view text);

// The first `count` characters (Unicode scalar values) of UTF-8 `text`, or all of it.
std::string_view first_characters(std::string_view text, std::size_t count);

}  // namespace cadentia::enrich::detail
