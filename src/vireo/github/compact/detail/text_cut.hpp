#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vireo::github::compact::detail {

// The pieces of `text` between "\n" characters, each keeping a trailing "\r"; borrows `text`.
std::vector<std::string_view> split_lines(std::string_view text);
// The number of pieces between "\n" characters: a text without "\n" has one line.
std::size_t line_count(std::string_view text);
// `lines[first, first + count)` joined by "\n".
std::string join_lines(const std::vector<std::string_view>& lines, std::size_t first, std::size_t count);
// The longest prefix of `text` of at most `max_bytes` bytes that ends on a character boundary.
std::string_view prefix_on_boundary(std::string_view text, std::size_t max_bytes);
// The first `max_chars` characters (Unicode scalars) of UTF-8 `text`.
std::string_view first_chars(std::string_view text, std::size_t max_chars);

}  // namespace vireo::github::compact::detail
