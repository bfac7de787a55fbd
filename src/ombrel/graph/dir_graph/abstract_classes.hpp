#pragma once
#include <expected>
#include <string>
#include <string_view>

namespace ombrel::graph::dir_graph {

class DirGraph;

// Refuses a node type that is an abstract class of the graph's ontology: "'{type}' is an
// abstract ontology class — create one of: {concrete descendants}", or "... and cannot hold
// nodes" when it has none. Succeeds for every other type.
[[nodiscard]] std::expected<void, std::string> reject_abstract_create(const DirGraph& graph, std::string_view node_type);

}  // namespace ombrel::graph::dir_graph
