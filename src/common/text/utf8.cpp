#include "common/text/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <cwctype>
#include <locale.h>

namespace common::text {
namespace {

// Length of the well-formed sequence at `at`, or 0; `bad_len` receives the length of
// the maximal prefix of a sequence (at least 1) to replace when it is ill-formed.
std::size_t sequence_length(std::string_view s, std::size_t at, std::size_t& bad_len) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  bad_len = 1;
  if (lead < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < need; ++k) {
    if (at + k >= s.size()) return 0;
    const unsigned char c = byte(at + k);
    const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    if (!ok) return 0;
    bad_len = k + 1;
  }
  return need;
}

// The code point of the well-formed sequence of `n` bytes at `p`.
char32_t decode(const unsigned char* p, std::size_t n) {
  if (n == 1) return p[0];
  char32_t c = p[0] & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (p[k] & 0x3F);
  return c;
}

struct Scalar {
  char32_t value;
  std::size_t length;
};

// The code point of the well-formed sequence at `at`; none for an ill-formed one.
std::optional<Scalar> scalar_at(std::string_view s, std::size_t at) {
  std::size_t bad_len;
  const std::size_t n = sequence_length(s, at, bad_len);
  if (n == 0) return std::nullopt;
  return Scalar{decode(reinterpret_cast<const unsigned char*>(s.data()) + at, n), n};
}

// The code point of the well-formed sequence that ends `s`; none when it ends ill-formed.
std::optional<Scalar> last_scalar(std::string_view s) {
  std::size_t start = s.size() - 1;
  while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  const auto found = scalar_at(s, start);
  if (!found || found->length != s.size() - start) return std::nullopt;
  return found;
}

constexpr char32_t kCapitalIWithDotAbove = 0x130;

// The single code point mapping of `c`.
char32_t lower(char32_t c) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (c < 0x80 || utf8 == static_cast<locale_t>(nullptr)) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8));
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string to_lower(std::string_view text) {
  // Keys are lower-cased by the thousand and are mostly ASCII: the text is copied whole and its
  // ASCII start lowered in place; only the rest is decoded (in place too: a code point copy would
  // cost each key an allocation).
  std::string out(text);
  std::size_t ascii = 0;
  for (; ascii < out.size() && static_cast<unsigned char>(out[ascii]) < 0x80; ++ascii) {
    if (out[ascii] >= 'A' && out[ascii] <= 'Z') out[ascii] = static_cast<char>(out[ascii] + 32);
  }
  if (ascii == out.size()) return out;
  out.resize(ascii);
  for (std::size_t at = ascii; at < text.size();) {
    if (const char byte = text[at]; static_cast<unsigned char>(byte) < 0x80) {
      out += (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte + 32) : byte;
      ++at;
      continue;
    }
    std::size_t bad_len;
    const std::size_t n = sequence_length(text, at, bad_len);
    if (n == 0) {
      append_utf8(out, U'\uFFFD');
      at += bad_len;
      continue;
    }
    const char32_t c = decode(reinterpret_cast<const unsigned char*>(text.data()) + at, n);
    if (c == kCapitalIWithDotAbove) {
      out += "i\xCC\x87";  // i + U+0307: the one unconditional mapping to several code points
    } else {
      append_utf8(out, lower(c));
    }
    at += n;
  }
  return out;
}

std::u32string to_code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::size_t bad_len;
    const std::size_t n = sequence_length(text, at, bad_len);
    if (n == 0) {
      out.push_back(U'\uFFFD');
      at += bad_len;
      continue;
    }
    out.push_back(decode(reinterpret_cast<const unsigned char*>(text.data()) + at, n));
    at += n;
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    // Runs of ASCII, the common case, pass eight bytes at a time.
    if (std::uint64_t word = 0; at + sizeof word <= bytes.size()) {
      std::memcpy(&word, bytes.data() + at, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        at += sizeof word;
        continue;
      }
    }
    std::size_t bad_len;
    const std::size_t n = sequence_length(bytes, at, bad_len);
    if (n == 0) return false;
    at += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char32_t c : to_code_points(bytes)) append_utf8(out, c);
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {

bool is_ascii_space(char byte) { return byte == ' ' || (byte >= 0x09 && byte <= 0x0D); }
bool is_ascii(char byte) { return static_cast<unsigned char>(byte) < 0x80; }

}  // namespace

// An ASCII byte settles its end without decoding.
std::string_view trim_unicode_start(std::string_view text) {
  while (!text.empty()) {
    if (is_ascii(text.front())) {
      if (!is_ascii_space(text.front())) break;
      text.remove_prefix(1);
      continue;
    }
    const auto first = scalar_at(text, 0);
    if (!first || !is_white_space(first->value)) break;
    text.remove_prefix(first->length);
  }
  return text;
}

std::string_view trim_unicode_end(std::string_view text) {
  while (!text.empty()) {
    if (is_ascii(text.back())) {
      if (!is_ascii_space(text.back())) break;
      text.remove_suffix(1);
      continue;
    }
    const auto last = last_scalar(text);
    if (!last || !is_white_space(last->value)) break;
    text.remove_suffix(last->length);
  }
  return text;
}

std::string_view trim_unicode(std::string_view text) { return trim_unicode_end(trim_unicode_start(text)); }

}  // namespace common::text
