#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrel/graph/tables/property_shape.hpp"

namespace ombrel::graph::dir_graph {

class DirGraph;

// The key of a declared shape: the node type, U+001F, then the property.
std::string property_shape_key(std::string_view node_type, std::string_view property);
// The type's declared (property, shape) pairs in ascending property order.
std::vector<std::pair<std::string, tables::PropertyShape>> shapes_for_type(const DirGraph& graph,
                                                                           std::string_view node_type);
std::optional<tables::PropertyShape> shape_for(const DirGraph& graph, std::string_view node_type,
                                               std::string_view property);

}  // namespace ombrel::graph::dir_graph
