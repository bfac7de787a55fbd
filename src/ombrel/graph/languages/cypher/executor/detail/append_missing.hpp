#pragma once
#include <algorithm>
#include <utility>
#include <vector>

namespace ombrel::graph::languages::cypher::executor::detail {

// Appends to `list` the entries of `more` it does not hold yet, in order.
template <class T>
void append_missing(std::vector<T>& list, std::vector<T> more) {
  for (T& entry : more) {
    if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(std::move(entry));
  }
}

}  // namespace ombrel::graph::languages::cypher::executor::detail
