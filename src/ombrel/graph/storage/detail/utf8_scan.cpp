#include "ombrel/graph/storage/detail/utf8_scan.hpp"

#include <fmt/format.h>

#include "ombrel/datatypes/codec/utf8.hpp"

namespace ombrel::graph::storage::detail {

Utf8Step utf8_step(std::span<const std::uint8_t> s, std::size_t i) {
  const std::uint8_t b = s[i];
  if (b < 0x80) return {1, true, false};
  std::size_t need = 0;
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
    if (i + k >= s.size()) return {k, false, true};
    const std::uint8_t c = s[i + k];
    if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return {k, false, false};
  }
  return {need + 1, true, false};
}

std::optional<std::string> utf8_fault(std::span<const std::uint8_t> bytes) {
  if (datatypes::codec::is_valid_utf8(bytes.data(), bytes.size())) return std::nullopt;
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Step step = utf8_step(bytes, i);
    if (step.cut_short) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
    if (!step.valid) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", step.length, i);
    i += step.length;
  }
  return std::nullopt;
}

}  // namespace ombrel::graph::storage::detail
