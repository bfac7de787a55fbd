#pragma once
#include <memory>
#include <unordered_map>

#include "ombrel/graph/storage/column_store/column_store.hpp"
#include "ombrel/graph/storage/interned_key.hpp"
#include "ombrel/graph/storage/detail/shared_elsewhere.hpp"

namespace ombrel::graph::storage {

using column_store::ColumnStore;
using SharedColumnStore = std::shared_ptr<ColumnStore>;
// A storage's node type → column store map; stores are shared between copies of a storage.
using ColumnStoreMap = std::unordered_map<InternedKey, SharedColumnStore, InternedKeyHash>;

// The store behind `handle`, copied first when another holder shares it.
inline ColumnStore& make_private(SharedColumnStore& handle) {
  if (detail::shared_elsewhere(handle)) handle = std::make_shared<ColumnStore>(handle->clone());
  return *handle;
}

// The store of `node_type`; nullptr when the map has none.
inline const ColumnStore* find_store(const ColumnStoreMap& stores, InternedKey node_type) {
  const auto found = stores.find(node_type);
  return found == stores.end() ? nullptr : found->second.get();
}

}  // namespace ombrel::graph::storage
