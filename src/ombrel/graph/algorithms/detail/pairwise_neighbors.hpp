#pragma once
#include <cstddef>
#include <cstdint>

#include "ombrel/graph/algorithms/clustering.hpp"

namespace ombrel::graph::algorithms::detail {

// The neighbour lists of `n` points under `distance(i, j)`, each pair i < j measured once and
// entered on both sides, so every list stays ascending. A stop check runs before the first
// pair and after every 1024 distances; a failed one gives no lists.
template <class Distance>
NeighborLists neighbors_within(std::size_t n, double eps, const StopConditions& stop, Distance&& distance) {
  if (!stop_check(stop)) return {};
  NeighborLists lists(n);
  std::uint32_t until_check = 1024;
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = i + 1; j < n; ++j) {
      if (distance(i, j) <= eps) {  // false for NaN
        lists[i].push_back(j);
        lists[j].push_back(i);
      }
      if (--until_check == 0) {
        until_check = 1024;
        if (!stop_check(stop)) return {};
      }
    }
  }
  return lists;
}

}  // namespace ombrel::graph::algorithms::detail
