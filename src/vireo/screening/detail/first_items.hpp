#pragma once
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace vireo::screening::detail {

// The first `count` entries of `items`, or all of a shorter list.
inline std::vector<std::string> first_items(const std::vector<std::string>& items, std::size_t count) {
  return {items.begin(), items.begin() + static_cast<std::ptrdiff_t>(std::min(count, items.size()))};
}

}  // namespace vireo::screening::detail
