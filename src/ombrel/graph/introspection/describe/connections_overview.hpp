#pragma once
#include <span>
#include <string>

#include "ombrel/graph/introspection/describe/describe.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // used by reference only
}  // namespace ombrel::graph::dir_graph
namespace ombrel::graph::introspection {
struct ConnectionTypeStats;
}  // namespace ombrel::graph::introspection

namespace ombrel::graph::introspection::describe {

// Connection types listed whole up to this many; beyond it only the kConnectionsShown most used.
inline constexpr std::size_t kConnectionsListedWhole = 500;
inline constexpr std::size_t kConnectionsShown = 50;
// Endpoint type names shown per list before the total is given instead.
inline constexpr std::size_t kEndpointNamesShown = 10;

// Appends the <connections> element: one <conn> line per connection type of the graph, by name,
// or for more than kConnectionsListedWhole types the kConnectionsShown largest by edge count
// (equal counts by name) and a <more> line with a hint in `style`. "<connections/>" without
// connection types. Every graph name is escaped, the endpoint type names too.
void write_connections_overview(std::string& out, const dir_graph::DirGraph& graph, HintStyle style);

// The first kEndpointNamesShown names, escaped and joined by ","; a longer list ends in
// ",... ({n} total)".
std::string endpoint_list(std::span<const std::string> names);

// ` properties="{items}"` (leading space included) for a record with property names: each name,
// in the record's order, followed by ":" and its declared type when the connection type's
// metadata declares one, joined by "," and escaped. Empty for a record without properties.
std::string connection_props_attr(const dir_graph::DirGraph& graph, const ConnectionTypeStats& record);

}  // namespace ombrel::graph::introspection::describe
