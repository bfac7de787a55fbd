#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Counting and cutting UTF-8 text by Unicode scalar values rather than bytes.
namespace vireo::screening::detail {

// The number of scalar values of UTF-8 `text`.
std::size_t scalar_count(std::string_view text);
// The first `count` scalar values of UTF-8 `text`, or all of a shorter text.
std::string first_scalars(std::string_view text, std::size_t count);
// `text` padded with spaces to `width` scalar values; a longer text stays whole.
std::string pad_right(std::string_view text, std::size_t width);

}  // namespace vireo::screening::detail
