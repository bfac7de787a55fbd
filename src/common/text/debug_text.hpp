#pragma once
#include <string>
#include <string_view>

namespace common::text {

// `text` escaped as debug forms show strings: \" \\ \n \r \t \0, other control
// characters and U+007F as \u{xx}; everything else, non-ASCII included, as itself.
std::string debug_escape(std::string_view text);

// debug_escape(text) in double quotes.
std::string debug_quoted(std::string_view text);

}  // namespace common::text
