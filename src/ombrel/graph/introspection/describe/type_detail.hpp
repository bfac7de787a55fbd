#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ombrel/graph/introspection/neighbors.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // used by reference only
}  // namespace ombrel::graph::dir_graph
namespace ombrel::graph::introspection::capabilities {
struct TypeCapabilities;
}  // namespace ombrel::graph::introspection::capabilities

// What the description says about one node type.
namespace ombrel::graph::introspection::describe {

// Node type → its connections, computed by a caller that describes many types in one pass.
using NeighborSchemas = std::unordered_map<std::string, NeighborsSchema>;

// Appends the <type> element of `node_type`, every line after `indent`: the node count and the
// type's aliases and temporal set-up; one <prop> line per property with its statistics, index
// kinds, constraint, declared type, shape and values (texts cut to `value_len_limit`
// characters, the id alias's values whole); an example query; the connections, from
// `neighbor_schemas` when given (may be null: then from the validated connectivity cache, else
// a bounded walk); the timeseries, spatial and embedding set-ups `capabilities` announce; the
// supporting types under it; and two sample nodes. A part whose data cannot be had is left out:
// nothing fails. Only reads the graph, but reading the connectivity cache may install the edge
// counts that validate it.
void write_type_detail(std::string& out, const dir_graph::DirGraph& graph, std::string_view node_type,
                       const capabilities::TypeCapabilities& capabilities, std::string_view indent,
                       const NeighborSchemas* neighbor_schemas, std::optional<std::size_t> value_len_limit);

}  // namespace ombrel::graph::introspection::describe
