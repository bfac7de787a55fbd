#pragma once
// How often a marker occurs in a text, for checking what a benchmark produced.
#include <cstddef>
#include <string>

namespace bench_support {

inline std::size_t count_of(const std::string& text, const std::string& marker) {
  std::size_t count = 0;
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) ++count;
  return count;
}

}  // namespace bench_support
