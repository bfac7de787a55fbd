#pragma once
#include <cstdint>
#include <optional>

#include "ombrel/graph/storage/interned_key.hpp"

namespace ombrel::graph::dir_graph {

// Small numbers for the property keys of relationships that hold their one pair inline, so
// that the key fits beside the value in the relationship's own record. The numbers are the
// process's, handed out in the order keys are first asked for and never taken back, so a
// record moved between graphs keeps its meaning. Any thread may ask.

// The number of `key`, given it anew on first sight; none once every number is handed out
// (the caller then keeps the pair in a block).
std::optional<std::uint32_t> inline_pair_key_number(storage::InternedKey key);
// The key of a number inline_pair_key_number gave.
storage::InternedKey inline_pair_key(std::uint32_t number);

// How many numbers there are to hand out.
inline constexpr std::uint32_t kInlinePairKeyCapacity = 4096;

}  // namespace ombrel::graph::dir_graph
