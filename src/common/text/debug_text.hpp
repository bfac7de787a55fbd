#pragma once
#include <string>
#include <string_view>

namespace common::text {

// `text` escaped as debug forms show strings: \" \\ \n \r \t \0, other control
// characters and U+007F as \u{xx}; everything else, non-ASCII included, as itself.
std::string debug_escape(std::string_view text);

// debug_escape(text) in double quotes.
std::string debug_quoted(std::string_view text);

// debug_quoted for bytes that need not be UTF-8, as a path's debug form shows them: every byte
// outside a well-formed UTF-8 sequence is written as \xNN (upper-case hex).
std::string debug_quoted_bytes(std::string_view bytes);

}  // namespace common::text
