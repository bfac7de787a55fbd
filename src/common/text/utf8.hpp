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
// The code points of UTF-8 `text`, each maximal ill-formed sequence read as U+FFFD.
std::u32string to_code_points(std::string_view text);
// UTF-8 `text` with every code point lower-cased by the full Unicode mapping,
// without context rules (a final sigma becomes σ); an ill-formed sequence becomes U+FFFD. The
// one lowercase function of the project.
std::string to_lower(std::string_view text);
// Whether `c` has the Unicode White_Space property.
bool is_white_space(char32_t c);
// `text` without Unicode white space (the White_Space property) at either end; an
// ill-formed byte is never white space. Borrows `text`.
std::string_view trim_unicode(std::string_view text);
// trim_unicode at the start of `text` only, and at its end only.
std::string_view trim_unicode_start(std::string_view text);
std::string_view trim_unicode_end(std::string_view text);

}  // namespace common::text
