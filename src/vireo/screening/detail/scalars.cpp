#include "vireo/screening/detail/scalars.hpp"

#include <algorithm>

namespace vireo::screening::detail {
namespace {

bool is_continuation_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

std::size_t scalar_count(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(text, [](char byte) { return !is_continuation_byte(byte); }));
}

std::string first_scalars(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation_byte(text[i])) continue;
    if (seen == count) return std::string(text.substr(0, i));
    ++seen;
  }
  return std::string(text);
}

std::string pad_right(std::string_view text, std::size_t width) {
  std::string padded(text);
  const std::size_t length = scalar_count(text);
  if (length < width) padded.append(width - length, ' ');
  return padded;
}

}  // namespace vireo::screening::detail
