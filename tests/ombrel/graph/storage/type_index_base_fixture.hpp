/*
 * Builds the base of a type index in memory, laid out as one byte buffer with an entry of offset
 * and count for each type.
 */
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ombrel/graph/storage/detail/le_bytes.hpp"
#include "ombrel/graph/storage/type_index_store.hpp"

namespace ombrel::graph::storage::testing {

// A loaded base holding `lists` back to back, after a few leading bytes.
inline std::shared_ptr<const TypeIndexBase> type_index_base(const std::map<std::string, std::vector<std::uint32_t>>& lists) {
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(8, 0);
  TypeIndexBase::Entries entries;
  for (const auto& [name, nodes] : lists) {
    // The offset is the buffer's size before the nodes go in. Three nodes under "B" start at 8,
    // and the next type at 8 + 3 * 4 = 20.
    entries.emplace(name, BaseEntry{bytes->size(), static_cast<std::uint32_t>(nodes.size())});
    for (const std::uint32_t node : nodes) detail::append_le(*bytes, node);
  }
  // Taken only once the buffer is full, because growing it could move the bytes.
  const std::span<const std::uint8_t> view(*bytes);
  return std::make_shared<TypeIndexBase>(bytes, view, std::move(entries));
}

}  // namespace ombrel::graph::storage::testing
