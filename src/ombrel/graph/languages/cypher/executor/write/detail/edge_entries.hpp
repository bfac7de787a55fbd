#pragma once
#include <algorithm>
#include <utility>
#include <vector>

#include "ombrel/graph/storage/property_storage.hpp"

namespace ombrel::graph::languages::cypher::executor::write::detail {

// Stores `value` under `key` in a relationship's property list: over the first entry of the
// key, else as a new last entry.
inline void replace_or_append(std::vector<storage::KeyValue>& pairs, storage::InternedKey key,
                              datatypes::Value value) {
  const auto found = std::ranges::find(pairs, key, &storage::KeyValue::first);
  if (found != pairs.end()) {
    found->second = std::move(value);
  } else {
    pairs.emplace_back(key, std::move(value));
  }
}

}  // namespace ombrel::graph::languages::cypher::executor::write::detail
