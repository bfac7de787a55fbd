#pragma once
// What a value holds in memory, for weighing the values a query keeps on its budget.
#include <cstdint>

#include "ombrel/datatypes/value.hpp"

namespace ombrel::datatypes {

// The bytes of `value`'s cell and of every block it reaches: texts, list cells, map pairs and
// the properties of nodes and relationships. A block several values share is counted for each,
// so the figure errs high. Walks the value without recursing on its depth.
std::uint64_t held_bytes(const Value& value);

// What an entry of a hash set of values takes beside the value's own blocks: its node (a link,
// the hash and the cell, as the allocator rounds it) and its share of the buckets.
inline constexpr std::uint64_t kSetEntryBytes = 56;

}  // namespace ombrel::datatypes
