#pragma once
#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

namespace vireo::screening::detail {

// The lines of `text`, split at each line feed, each without a trailing carriage return; they
// borrow `text`.
inline std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace vireo::screening::detail
