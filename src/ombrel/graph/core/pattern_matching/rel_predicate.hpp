#pragma once
#include <cstdint>

#include "ombrel/datatypes/filtering.hpp"
#include "ombrel/graph/core/pattern_matching/pattern.hpp"

namespace ombrel::graph::dir_graph {
struct EdgeData;  // used by reference only
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::core::pattern_matching {

// A pushed-down relationship predicate on one edge, in three-valued logic. `orientation` is
// set when the edge's stored start node is the peer (the endpoint opposite the filter's
// anchor); `start` and `end` are the stored endpoints; only the record's properties are read.
// A property the edge lacks is Unknown. Never fails.
datatypes::Truth eval_nullable(const RelEdgePredicate& predicate, InternedKey edge_type, bool orientation,
                               std::uint32_t start, std::uint32_t end, const dir_graph::EdgeData& record);

}  // namespace ombrel::graph::core::pattern_matching
