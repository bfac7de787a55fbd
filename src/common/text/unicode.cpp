#include "common/text/unicode.hpp"

#include <algorithm>
#include <cassert>
#include <cstdint>

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include "common/text/utf8.hpp"

namespace common::text {
namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The root locale's mapping: no language rules, and none of its upper-case rules looks at
// the neighbouring characters.
const UCaseMap* root_case_map() {
  static const UCaseMap* const map = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UCaseMap* made = ucasemap_open("", U_FOLD_CASE_DEFAULT, &status);
    assert(U_SUCCESS(status));
    return made;
  }();
  return map;
}

}  // namespace

std::string to_upper(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    return out;
  }
  if (!is_valid_utf8(text)) return to_upper(lossy_utf8(text));
  // A first pass into a buffer of the input's size; a longer result reports its length and
  // takes a second pass.
  std::string out(text.size(), '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t length =
        ucasemap_utf8ToUpper(root_case_map(), out.data(), static_cast<std::int32_t>(out.size()), text.data(),
                             static_cast<std::int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
    return out;
  }
  return out;
}

bool is_alphanumeric(char32_t c) {
  const auto point = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(point, UCHAR_ALPHABETIC)) return true;
  const std::int8_t category = u_charType(point);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

}  // namespace common::text
