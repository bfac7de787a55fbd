#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::graph::dir_graph {
class DirGraph;  // used by reference only
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::core::pattern_matching {

// The property names under which a graph-wide persistent index may hold `property`'s values:
// the property, for "id" every declared id alias, for "name", "title" and "label" those three
// and every declared title alias; only names a persistent index may serve for `type` (none:
// across types), so without a type "name" and "label" never reach one.
std::vector<std::string> servable_global_candidates(std::string_view property, std::optional<std::string_view> type,
                                                    const dir_graph::DirGraph& graph);

}  // namespace ombrel::graph::core::pattern_matching
