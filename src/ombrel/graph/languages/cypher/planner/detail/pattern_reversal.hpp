#pragma once
#include "ombrel/graph/core/pattern_matching/pattern.hpp"

// Walking a path pattern from its other end.
namespace ombrel::graph::languages::cypher::planner::detail {

// Outgoing and Incoming swapped; Both stays.
core::pattern_matching::EdgeDirection flipped(core::pattern_matching::EdgeDirection direction);

// The elements in reverse order, every relationship's direction flipped and every edge filter's
// anchor swapped, so that the pattern matches exactly what it matched before.
void reverse_pattern(core::pattern_matching::Pattern& pattern);

// Whether reversing the pattern changes a value it binds: a named variable-length relationship
// binds its list in the walk's order.
bool binds_walk_order(const core::pattern_matching::Pattern& pattern);

}  // namespace ombrel::graph::languages::cypher::planner::detail
