#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ombrel::datatypes::codec {

// True when the bytes are well-formed UTF-8: no overlong forms, no surrogates, nothing past
// U+10FFFF, no truncated sequence.
bool is_valid_utf8(const std::uint8_t* data, std::size_t size);

// One step of a UTF-8 scan: the sequence at a position is either valid (`length` bytes) or
// invalid, `length` then being the bytes of its longest well-formed start (at least 1).
// `cut_short` marks an invalid sequence that only ran out of bytes.
struct Utf8Step {
  std::size_t length;
  bool valid;
  bool cut_short;
};

// The step at byte `i`, which must be below the size.
Utf8Step utf8_step(std::span<const std::uint8_t> bytes, std::size_t i);

// The bytes as UTF-8 text, each invalid sequence (its longest well-formed start, or one byte)
// replaced by U+FFFD.
std::string lossy_utf8(std::span<const std::uint8_t> bytes);

// The characters of text that is known to be well-formed UTF-8 (check it first).
std::u32string decode_valid_utf8(std::string_view text);

}  // namespace ombrel::datatypes::codec
