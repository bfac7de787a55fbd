#pragma once
#include <string>

namespace common::text {

// Appends the UTF-8 encoding of the scalar value `c` (at most U+10FFFF).
void append_utf8(std::string& out, char32_t c);

}  // namespace common::text
