#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace ombrel::graph::storage::detail {

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::span<const std::uint8_t> bytes);

}  // namespace ombrel::graph::storage::detail
