#pragma once
#include <cstdint>
#include <utility>
#include <vector>

namespace ombrel::graph::languages::cypher::executor {

// Sorts (key, payload) pairs stably by key alone, as std::stable_sort by `first` does: a
// radix sort of one counting pass a byte, least significant first, skipping a byte every key
// shares; few pairs are merge sorted. Takes a buffer as large as `pairs` meanwhile.
void stable_sort_by_key(std::vector<std::pair<std::uint64_t, std::uint32_t>>& pairs);

}  // namespace ombrel::graph::languages::cypher::executor
