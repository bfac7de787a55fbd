/*
 * Checks, repairs and decodes UTF-8. The validity check skips ASCII in blocks and examines other
 * sequences one at a time, while the stepwise scan also reports how much of a broken sequence was
 * well formed. The lossy conversion uses the check first and steps through the bytes if it fails,
 * so sequence_length and utf8_step must accept the same sequences.
 */
#include "ombrel/datatypes/codec/utf8.hpp"

#include <cstring>

namespace ombrel::datatypes::codec {
namespace {

// True for bytes 0x80 to 0xBF, whose top two bits are 10.
bool is_continuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Length of the well-formed sequence starting at `p` (at most `left` bytes), or 0.
std::size_t sequence_length(const std::uint8_t* p, std::size_t left) {
  // Read without a bounds check, so left must be at least 1.
  const std::uint8_t lead = p[0];
  if (lead < 0x80) return 1;
  // Leads 0xC0 and 0xC1 are left out because they could encode just values below 0x80: C1 81 would
  // be 0x41, which fits in one byte.
  if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && is_continuation(p[1]) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (left < 3 || !is_continuation(p[1]) || !is_continuation(p[2])) return 0;
    if (lead == 0xE0 && p[1] < 0xA0) return 0;  // overlong
    // For example, ED A0 80 would decode to 0xD800, the first surrogate.
    if (lead == 0xED && p[1] > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (left < 4 || !is_continuation(p[1]) || !is_continuation(p[2]) || !is_continuation(p[3])) {
      return 0;
    }
    if (lead == 0xF0 && p[1] < 0x90) return 0;  // overlong
    if (lead == 0xF4 && p[1] > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  // Reached by a stray continuation byte, 0xC0, 0xC1, or a lead above 0xF4.
  return 0;
}

// Needs 8 readable bytes. memcpy allows any alignment, and the mask tests the top bit of every
// byte, so byte order does not matter.
bool word_is_ascii(const std::uint8_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return (word & 0x8080808080808080ULL) == 0;
}

// Four words at once, so long ASCII runs cost one test per 32 bytes.
bool block_is_ascii(const std::uint8_t* p) {
  std::uint64_t words[4];
  std::memcpy(words, p, sizeof words);
  return ((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) == 0;
}

}  // namespace

bool is_valid_utf8(const std::uint8_t* data, std::size_t size) {
  std::size_t i = 0;
  while (i < size) {
    // The size tests keep the block reads inside the data. A block with a non-ASCII byte falls
    // through to the 8-byte test and then to a single sequence, after which the wide tests are
    // tried again.
    if (size - i >= 32 && block_is_ascii(data + i)) {
      i += 32;
      continue;
    }
    if (size - i >= 8 && word_is_ascii(data + i)) {
      i += 8;
      continue;
    }
    const std::size_t length = sequence_length(data + i, size - i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

Utf8Step utf8_step(std::span<const std::uint8_t> s, std::size_t i) {
  const std::uint8_t b = s[i];
  if (b < 0x80) return {1, true, false};
  std::size_t need = 0;
  // The range applies to the first continuation byte alone; it is narrowed after E0, ED, F0 and F4
  // to exclude overlong forms, surrogates and values past U+10FFFF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return {1, false, false};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // Input E2 82 that ends there returns length 2 with cut_short set; E2 82 41 also returns 2,
    // but without it, and the scan resumes at 41.
    if (i + k >= s.size()) return {k, false, true};
    const std::uint8_t c = s[i + k];
    if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return {k, false, false};
  }
  return {need + 1, true, false};
}

std::string lossy_utf8(std::span<const std::uint8_t> bytes) {
  if (is_valid_utf8(bytes.data(), bytes.size())) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  std::string out;
  // A replacement takes three bytes and may stand for a single one, so the text can outgrow this
  // reserve.
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Step step = utf8_step(bytes, i);
    if (step.valid) {
      out.append(reinterpret_cast<const char*>(bytes.data()) + i, step.length);
    } else {
      out += "\xEF\xBF\xBD";  // U+FFFD
    }
    i += step.length;
  }
  return out;
}

std::u32string decode_valid_utf8(std::string_view text) {
  std::u32string out;
  // Each character takes at least one byte, so the byte count is a sufficient size; the final
  // resize trims it.
  out.resize(text.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto* const end = p + text.size();
  std::size_t n = 0;
  while (p != end) {
    const std::uint8_t lead = *p;
    char32_t c;
    if (lead < 0x80) {
      c = lead;
      p += 1;
    } else if (lead < 0xE0) {
      c = (char32_t{lead & 0x1Fu} << 6) | (p[1] & 0x3Fu);
      p += 2;
    } else if (lead < 0xF0) {
      c = (char32_t{lead & 0x0Fu} << 12) | (char32_t{p[1] & 0x3Fu} << 6) | (p[2] & 0x3Fu);
      p += 3;
    } else {
      c = (char32_t{lead & 0x07u} << 18) | (char32_t{p[1] & 0x3Fu} << 12) |
          (char32_t{p[2] & 0x3Fu} << 6) | (p[3] & 0x3Fu);
      p += 4;
    }
    out[n++] = c;
  }
  out.resize(n);
  return out;
}

}  // namespace ombrel::datatypes::codec
