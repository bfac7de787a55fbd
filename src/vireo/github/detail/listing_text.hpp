#pragma once
// Small text forms shared by the issue and Discussion listings.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/text/utf8.hpp"

namespace vireo::github::detail {

// "s" after a count other than one.
inline std::string_view plural_suffix(std::uint64_t count) { return count == 1 ? "" : "s"; }

// A listing without the white space its last line leaves.
inline std::string without_trailing_space(std::string_view text) {
  return std::string(common::text::trim_unicode_end(text));
}

}  // namespace vireo::github::detail
