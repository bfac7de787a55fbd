#include "ombrel/graph/algorithms/text_index/analyzer.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "common/text/utf8.hpp"

namespace ombrel::graph::algorithms::text_index {
namespace {

bool is_ascii_word(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

bool is_word(UChar32 c) {
  if (c < 0x80) return c >= 0 && is_ascii_word(static_cast<unsigned char>(c));
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto category = u_charType(c);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

// The code point at `at` of `text` and the offset after it; an ill-formed sequence reads as a
// negative value, which is no word character.
UChar32 decode_at(std::string_view text, std::size_t& at) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  if (bytes[at] < 0x80) return bytes[at++];
  UChar32 c;
  auto offset = static_cast<std::int32_t>(at);
  U8_NEXT(bytes, offset, static_cast<std::int32_t>(text.size()), c);
  at = static_cast<std::size_t>(offset);
  return c;
}

}  // namespace

std::optional<std::string_view> Tokens::next() {
  std::size_t start = at_;
  while (true) {  // skip to the first word character
    if (at_ >= text_.size()) return std::nullopt;
    start = at_;
    if (is_word(decode_at(text_, at_))) break;
  }
  bool ascii = static_cast<unsigned char>(text_[start]) < 0x80;
  while (at_ < text_.size()) {
    std::size_t after = at_;
    if (!is_word(decode_at(text_, after))) break;
    ascii = ascii && static_cast<unsigned char>(text_[at_]) < 0x80;
    at_ = after;
  }
  const std::string_view run = text_.substr(start, at_ - start);
  if (ascii) {
    std::size_t upper = 0;
    while (upper < run.size() && !(run[upper] >= 'A' && run[upper] <= 'Z')) ++upper;
    if (upper == run.size()) return run;
    lowered_.assign(run);
    for (char& c : lowered_) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered_;
  }
  lowered_ = common::text::to_lower(run);
  if (lowered_ == run) return run;
  return lowered_;
}

}  // namespace ombrel::graph::algorithms::text_index
