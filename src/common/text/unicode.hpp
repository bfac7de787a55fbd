#pragma once
#include <string>
#include <string_view>

// The Unicode case mapping and character properties that need ICU's tables. Stateless and
// safe from any thread.
namespace common::text {

// UTF-8 `text` upper-cased by the full Unicode mapping, one code point at a time, so one
// character can become several ("ß" gives "SS"); an ill-formed sequence becomes U+FFFD.
std::string to_upper(std::string_view text);

// Whether `c` is a letter or a digit: the Alphabetic property, or the number categories
// Nd, Nl or No.
bool is_alphanumeric(char32_t c);

}  // namespace common::text
