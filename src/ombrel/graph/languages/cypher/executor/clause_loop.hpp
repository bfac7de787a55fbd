#pragma once
#include <cstdint>

namespace ombrel::graph::languages::cypher::executor {

// How many times this process's clause loops answered their leading clauses by a shortcut
// (a retrieval entry, a streamed count, a far grouping, a product's aggregation) rather than
// by making the rows: a probe for tests whose reference must take the rows road.
std::uint64_t leading_shortcuts_served();

}  // namespace ombrel::graph::languages::cypher::executor
