#pragma once
#include <cstddef>
#include <cstdint>

namespace ombrel::datatypes::codec {

// True when the bytes are well-formed UTF-8: no overlong forms, no surrogates, nothing past
// U+10FFFF, no truncated sequence.
bool is_valid_utf8(const std::uint8_t* data, std::size_t size);

}  // namespace ombrel::datatypes::codec
