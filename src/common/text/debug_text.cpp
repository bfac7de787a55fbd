/*
 * Renders text as quoted, escaped debug strings. The byte form cuts its input into well-formed
 * UTF-8 sequences, which go through the same escaper as plain text, and stray bytes, which it
 * writes in hex.
 */
#include "common/text/debug_text.hpp"

#include <cstddef>

#include <fmt/format.h>

#include "common/text/utf8.hpp"

namespace common::text {

std::string debug_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string debug_quoted(std::string_view text) {
  std::string out(1, '"');
  out += debug_escape(text);
  out += '"';
  return out;
}

namespace {

// Length of the UTF-8 sequence that the lead byte `lead` announces; 0 for a byte that leads none.
std::size_t announced_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

std::string debug_quoted_bytes(std::string_view bytes) {
  std::string out(1, '"');
  for (std::size_t at = 0; at < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    const std::size_t length = announced_length(lead);
    // A zero length must fail here: an empty slice counts as valid, and the loop would never
    // advance.
    if (length != 0 && at + length <= bytes.size() && is_valid_utf8(bytes.substr(at, length))) {
      out += debug_escape(bytes.substr(at, length));
      at += length;
    } else {
      out += fmt::format("\\x{:02X}", lead);
      // Steps one byte, so the bytes after a bad lead are tried afresh: E2 82 41 gives \xE2\x82A.
      ++at;
    }
  }
  out += '"';
  return out;
}

}  // namespace common::text
