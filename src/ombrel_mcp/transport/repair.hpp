#pragma once
// Repair of number literals that overflow the 64-bit float range, so that a request holding
// them still parses.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ombrel_mcp::transport {

// A copy of the JSON text `text` in which every literal with a fraction or an exponent whose
// value overflows a 64-bit float, and that stands inside the value at `target`, reads as 0: its
// first byte becomes '0' and its other bytes spaces, so the copy has the input's length. A
// `target` segment "[]" matches any array element, any other segment the member of that
// (decoded) name; the empty target matches everywhere. Nothing when `text` is not one
// well-formed JSON value, or nests 128 or more arrays and objects.
[[nodiscard]] std::optional<std::string> repair_nonfinite_numbers(std::string_view text,
                                                                  std::span<const std::string> target);

}  // namespace ombrel_mcp::transport
