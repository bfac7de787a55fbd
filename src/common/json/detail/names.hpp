#pragma once
#include <span>
#include <string>
#include <string_view>

namespace common::json::detail {

// The accepted names as fault texts list them: "`a`", "`a` or `b`", "one of `a`, `b`, `c`";
// empty for no names.
std::string one_of(std::span<const std::string_view> names);

// `text` as fault descriptions quote a string: \" \\ \n \r \t \0 escaped, other control
// characters and U+007F as \u{xx}.
std::string debug_escape(std::string_view text);

}  // namespace common::json::detail
