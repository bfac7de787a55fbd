/*
 * Splits, joins and shortens UTF-8 text without cutting a character in half. The views returned
 * point into the caller's text, which must outlive them.
 */
#include "vireo/github/compact/detail/text_cut.hpp"

#include <algorithm>

namespace vireo::github::compact::detail {
namespace {

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // Added even when nothing is left, so "a\n" gives "a" and "", and the number of pieces equals
  // line_count.
  lines.push_back(text.substr(start));
  return lines;
}

std::size_t line_count(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

std::string join_lines(const std::vector<std::string_view>& lines, std::size_t first, std::size_t count) {
  std::string out;
  // Clamped, so a range reaching past the end yields fewer lines or none.
  const std::size_t last = std::min(lines.size(), first + count);
  for (std::size_t i = first; i < last; ++i) {
    if (i > first) out += '\n';
    out.append(lines[i]);
  }
  return out;
}

std::string_view prefix_on_boundary(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[end] exists because the text is longer than max_bytes. Cutting the two-byte "é" at 1
  // steps back to 0.
  std::size_t end = max_bytes;
  while (end > 0 && is_continuation(text[end])) --end;
  return text.substr(0, end);
}

std::string_view first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(text[i])) continue;
    // Stops at the lead byte of the next character, which keeps the previous one whole.
    if (seen == max_chars) return text.substr(0, i);
    ++seen;
  }
  return text;
}

}  // namespace vireo::github::compact::detail
