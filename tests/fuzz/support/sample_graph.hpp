#pragma once
// The small graph behind the graph readers' seeds and fixtures: typed nodes with properties,
// edges, an embedding store with its HNSW index and a text index, so that every section a
// saved graph can hold is present.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace fuzz {

std::shared_ptr<ombrel::graph::dir_graph::DirGraph> sample_graph();

// A node of `type` holding `props` in its own map, listed under its type.
std::uint32_t add_node(ombrel::graph::dir_graph::DirGraph& graph, std::string_view type, ombrel::datatypes::Value id,
                       std::vector<std::pair<std::string, ombrel::datatypes::Value>> props);

}  // namespace fuzz
