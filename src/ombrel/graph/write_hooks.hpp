#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::write_hooks {

// Writers tell the graph's text indexes what changed, after the write, so that each index
// later folds in only those nodes. A store shared with other copies of the graph is copied
// first, and only when its record really changes.

// Whether a property write can concern any index: false lets writers skip resolving the
// node's type.
bool watches_property_writes(const dir_graph::DirGraph& graph);
// `node` of `node_type` was created.
void note_node_created(dir_graph::DirGraph& graph, std::uint32_t node, std::string_view node_type);
// `property` of `node` (every property when none) was written.
void note_property_written(dir_graph::DirGraph& graph, std::uint32_t node, std::string_view node_type,
                           std::optional<std::string_view> property);

}  // namespace ombrel::graph::write_hooks
