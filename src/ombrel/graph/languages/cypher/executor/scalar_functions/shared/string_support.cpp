/*
 * Counts, splits and formats strings for the scalar functions. Characters are told apart by their
 * UTF-8 lead bytes alone, without checking that the text is well formed.
 */
#include "ombrel/graph/languages/cypher/executor/scalar_functions/shared/string_support.hpp"

#include <algorithm>

#include "ombrel/datatypes/value_text.hpp"

namespace ombrel::graph::languages::cypher::executor::scalar_functions::shared {
namespace {

using datatypes::Value;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::vector<Value> split_characters(std::string_view text) {
  std::vector<Value> pieces;
  // The byte count is an upper limit for the number of characters.
  pieces.reserve(text.size());
  for (std::size_t begin = 0; begin < text.size();) {
    std::size_t end = begin + 1;
    while (end < text.size() && is_continuation(text[end])) ++end;
    pieces.push_back(Value::string(text.substr(begin, end - begin)));
    begin = end;
  }
  return pieces;
}

}  // namespace

std::size_t string_scalar_length(std::string_view text) {
  // "é" takes two bytes but counts once, since its second is a continuation byte.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation(c); }));
}

std::vector<Value> split_string(std::string_view text, std::string_view separator) {
  // This test comes first, so an empty text gives one piece even with an empty separator.
  if (text.empty()) return {Value::string("")};
  if (separator.empty()) return split_characters(text);
  std::vector<Value> pieces;
  for (std::size_t from = 0;;) {
    const std::size_t at = text.find(separator, from);
    // A separator at the very end leaves an empty last piece: "a," gives "a" and "".
    if (at == std::string_view::npos) {
      pieces.push_back(Value::string(text.substr(from)));
      return pieces;
    }
    pieces.push_back(Value::string(text.substr(from, at - from)));
    from = at + separator.size();
  }
}

Value to_string_or_null(const Value& value) {
  return value.is_null() ? Value::null() : Value::string(datatypes::format_value_compact(value));
}

}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::shared
