/*
 * Turns a range failure into the text a caller sees: the path grows in place, one step at a time,
 * and the sentence joins it to the fixed message of its kind.
 */
#include "ombrel/param/number_range.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/json/writer.hpp"

namespace ombrel::param {
namespace {

// Bytes of non-ASCII characters fail these ranges, so a key holding one is quoted.
bool is_bare_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string_view number_range_message(NumberRangeKind kind) {
  switch (kind) {
    case NumberRangeKind::kIntegerOutOfRange: return "integer is outside the signed 64-bit range";
    case NumberRangeKind::kFloatOutOfRange: return "number is outside the finite 64-bit float range";
    case NumberRangeKind::kNestedTooDeep: return "nests lists and maps deeper than 128 levels";
  }
  // Reached only by a value that names no enumerator, since the switch returns for each one.
  return "number is out of range";
}

std::string query_parameter_sentence(std::string_view path_text, NumberRangeKind kind) {
  return fmt::format("Query parameter {} {}", path_text, number_range_message(kind));
}

void append_key_step(std::string& path, std::string_view key) {
  if (std::all_of(key.begin(), key.end(), is_bare_key_char)) {
    path.push_back('.');
    path += key;
    return;
  }
  path.push_back('[');
  path += common::json::quote(key);
  path.push_back(']');
}

void append_index_step(std::string& path, std::uint64_t index) {
  path += fmt::format("[{}]", index);
}

}  // namespace ombrel::param
