#pragma once
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrel::graph::introspection::describe {

// A name and how many nodes or edges it stands for.
using NamedCount = std::pair<std::string_view, std::uint64_t>;

// The ranked-list order of the description: by count, largest first; equal counts by name.
inline void sort_by_count_then_name(std::vector<NamedCount>& entries) {
  std::ranges::sort(entries, [](const NamedCount& a, const NamedCount& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
}

}  // namespace ombrel::graph::introspection::describe
