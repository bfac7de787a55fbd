/*
 * Lower-cases and cuts UTF-8 text one character at a time. Both public functions walk forward by
 * the length decode_one reports, which is at least 1, so they end on any input, malformed or not.
 * lower_unicode sends characters through the C library's case table, apart from the cases that a
 * one-to-one table cannot express.
 */
#include "cadentia/enrich/detail/text.hpp"

#include <locale.h>
#include <wctype.h>


namespace cadentia::enrich::detail {
namespace {

struct Decoded {
  char32_t scalar;
  std::size_t length;  // bytes taken from the text
};

// One UTF-8 sequence at the start of `text`; a malformed byte stands for itself.
Decoded decode_one(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  // The lead byte's top bits give the length; 0 marks a stray continuation byte or an invalid
  // lead. `text` must not be empty.
  const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length <= 1 || length > text.size()) return {lead, 1};
  // Keeps the payload bits of the lead: 5, 4 or 3 for lengths 2, 3 and 4. For "é" (C3 A9) that is
  // 3, and (3 << 6) | 0x29 gives 0xE9.
  char32_t scalar = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return {lead, 1};
    scalar = (scalar << 6) | (next & 0x3F);
  }
  return {scalar, length};
}

// Decodes the character that ends just before `end`.
Decoded decode_last(std::string_view text, std::size_t end) {
  // Steps back over at most three continuation bytes to a possible lead; `end` must be at least 1.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  const Decoded decoded = decode_one(text.substr(start, end - start));
  // If the sequence found there stops short of `end`, the last byte is a stray one and stands for
  // itself.
  return decoded.length == end - start ? decoded : Decoded{static_cast<unsigned char>(text[end - 1]), 1};
}

void encode(std::string& out, char32_t scalar) {
  if (scalar < 0x80) {
    out.push_back(static_cast<char>(scalar));
  } else if (scalar < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else if (scalar < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  }
}


// The locale whose case tables cover all of Unicode; created once, never freed.
locale_t unicode_locale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return locale;
}

bool is_letter(char32_t c) { return iswalpha_l(static_cast<wint_t>(c), unicode_locale()) != 0; }

constexpr char32_t kCapitalDottedI = 0x130;
constexpr char32_t kCapitalSigma = 0x3A3;
constexpr char32_t kFinalSigma = 0x3C2;
constexpr char32_t kCombiningDot = 0x307;

// Σ is ς at the end of a word: after a letter and not before one.
bool sigma_is_final(std::string_view text, std::size_t at, std::size_t length) {
  // In "ΟΔΟΣ" the Σ follows a letter and ends the text, so it is final; a Σ standing alone is not.
  const bool after_letter = at > 0 && is_letter(decode_last(text, at).scalar);
  const bool before_letter = at + length < text.size() && is_letter(decode_one(text.substr(at + length)).scalar);
  return after_letter && !before_letter;
}

}  // namespace

std::string lower_unicode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Decoded c = decode_one(text.substr(at));
    if (c.scalar == kCapitalDottedI) {
      // One character becomes two, which towlower_l cannot return; the bytes grow from 2 to 3, so
      // `out` may outgrow its reservation.
      out.push_back('i');
      encode(out, kCombiningDot);
    } else if (c.scalar == kCapitalSigma && sigma_is_final(text, at, c.length)) {
      encode(out, kFinalSigma);
    } else if (c.length == 1 && c.scalar >= 0x80) {
      out.push_back(text[at]);  // a malformed byte is kept as it is
    } else {
      encode(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(c.scalar), unicode_locale())));
    }
    at += c.length;
  }
  return out;
}

std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  // Counts characters but cuts on bytes: the first 2 of "éa!" are 3 bytes. The result is a view
  // into `text` and must not outlive its storage.
  for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) at += decode_one(text.substr(at)).length;
  return text.substr(0, at);
}

}  // namespace cadentia::enrich::detail
