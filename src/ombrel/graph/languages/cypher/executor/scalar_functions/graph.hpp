#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/datatypes/value.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
struct EdgeData;
}  // namespace ombrel::graph::dir_graph

// The graph family of the scalar functions (CypherExecutor::eval_graph_fn): the functions of
// the nodes, relationships and paths bound in the row, and shortest_path_length.
namespace ombrel::graph::languages::cypher::executor::scalar_functions::graph {

// The lower-case names the family serves.
std::vector<std::string_view> served_names();

// The Map of a stored relationship: "type" with its connection type's name, then each stored
// property whose name is known, less the write provenance ("git_sha", "updated_at",
// "modified_by"), ordered by name. The connection type must have a name: asserted, and an
// internal error in a build without assertions.
[[nodiscard]] std::expected<datatypes::Value, std::string> edge_properties_map(const dir_graph::DirGraph& graph,
                                                                             const dir_graph::EdgeData& record);

}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::graph
