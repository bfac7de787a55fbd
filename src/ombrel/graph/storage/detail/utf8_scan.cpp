/*
 * Validates the whole input first and walks it sequence by sequence only on failure, to find where
 * the first fault lies.
 */
#include "ombrel/graph/storage/detail/utf8_scan.hpp"

#include <fmt/format.h>

#include "ombrel/datatypes/codec/utf8.hpp"

namespace ombrel::graph::storage::detail {

std::optional<std::string> utf8_fault(std::span<const std::uint8_t> bytes) {
  if (datatypes::codec::is_valid_utf8(bytes.data(), bytes.size())) return std::nullopt;
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Step step = utf8_step(bytes, i);
    // Tested before validity, because a sequence cut short has its own message, which gives no
    // length.
    if (step.cut_short) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
    if (!step.valid) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", step.length, i);
    i += step.length;
  }
  return std::nullopt;
}

}  // namespace ombrel::graph::storage::detail
