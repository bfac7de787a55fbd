#include "ombrel/datatypes/identifier_text.hpp"

#include <algorithm>

namespace ombrel::datatypes {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool is_plain_word(std::string_view name) {
  const auto word_start = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  };
  if (name.empty() || !word_start(name.front())) return false;
  return std::all_of(name.begin() + 1, name.end(),
                     [&](char c) { return word_start(c) || (c >= '0' && c <= '9'); });
}

}  // namespace

std::string backtick_quote(std::string_view name) {
  std::string out = "`";
  for (const char c : name) {
    out += c;
    if (c == '`') out += '`';
  }
  return out += '`';
}

std::string quote_identifier(std::string_view name) {
  if (name.empty()) return {};
  const bool boolean_word =
      equals_ignoring_ascii_case(name, "true") || equals_ignoring_ascii_case(name, "false");
  if (is_plain_word(name) && !boolean_word) return std::string(name);
  return backtick_quote(name);
}

}  // namespace ombrel::datatypes
