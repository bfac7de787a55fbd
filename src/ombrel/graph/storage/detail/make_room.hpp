#pragma once
#include <algorithm>
#include <cstddef>
#include <vector>

namespace ombrel::graph::storage::detail {

// Grows `list`'s capacity, geometrically, to hold `count` more items, so that appending them
// after a change cannot fail on memory once the change has been made.
template <class T, class Allocator>
void make_room(std::vector<T, Allocator>& list, std::size_t count = 1) {
  if (list.capacity() - list.size() >= count) return;
  list.reserve(std::max(list.size() + count, 2 * list.capacity()));
}

}  // namespace ombrel::graph::storage::detail
