#pragma once
#include <string>
#include <string_view>

namespace common::text {

// Appends the UTF-8 encoding of the scalar value `c` (at most U+10FFFF).
void append_utf8(std::string& out, char32_t c);

// Whether `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);
// `bytes` with every maximal ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// Well-formed UTF-8 `text` with every code point lower-cased (Unicode simple case mapping).
std::string to_lower(std::string_view text);

}  // namespace common::text
