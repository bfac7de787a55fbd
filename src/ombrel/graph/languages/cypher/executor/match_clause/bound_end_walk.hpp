#pragma once
#include <optional>
#include <span>
#include <vector>

#include "ombrel/graph/core/pattern_matching/pattern_executor.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // used by reference only
}  // namespace ombrel::graph::dir_graph

// Which end of a pattern bound at both ends the engine walks from.
namespace ombrel::graph::languages::cypher::executor::match_clause {

// The pattern reversed, so that the engine walks from its last node, when both end nodes are
// bound (`prebound`) and the walk from the last is the cheaper: its node's relationships of the
// last hop, against all relationships of that hop's types, are fewer by half than the first
// node's of the first hop against all of the first hop's types (the hops between cost the same
// either way, on average). None to walk as written: an end unbound, a hop range in the pattern,
// or the first end no dearer. Reads the ends' relationships only as far as the comparison needs.
std::optional<std::vector<core::pattern_matching::PatternElement>> bound_end_first(
    const dir_graph::DirGraph& graph, std::span<const core::pattern_matching::PatternElement> elements,
    const core::pattern_matching::PreboundNodes& prebound);

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
