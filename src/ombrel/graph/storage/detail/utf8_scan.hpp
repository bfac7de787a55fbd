#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace ombrel::graph::storage::detail {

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

// The standard description of the first UTF-8 fault ("invalid utf-8 sequence of {n} bytes
// from index {i}" or "incomplete utf-8 byte sequence from index {i}"); none for valid bytes.
std::optional<std::string> utf8_fault(std::span<const std::uint8_t> bytes);

}  // namespace ombrel::graph::storage::detail
