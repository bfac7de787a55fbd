#pragma once
#include <string>
#include <vector>

#include "ombrel/graph/introspection/describe/describe.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // used by reference only
}  // namespace ombrel::graph::dir_graph
namespace ombrel::graph::introspection {
struct ConnectionTypeStats;
}  // namespace ombrel::graph::introspection

namespace ombrel::graph::introspection::describe {

// Appends the <connections> element of a full description: one <conn> line per record of
// `stats` (by name), or beyond kConnectionsShown records the most used ones (equal counts by
// name) and a <more> line with a hint in `style`; "<connections/>" without records. Records
// that only link supporting types to their one parent type are left out; supporting types are
// dropped from the endpoint lists, and a record left without sources or targets writes no
// line but still counts. Each line carries the properties attribute and one temporal
// attribute pair per temporal configuration of its connection type. Every graph name is
// escaped, the endpoint names too.
void write_connection_map(std::string& out, const dir_graph::DirGraph& graph,
                          const std::vector<ConnectionTypeStats>& stats, HintStyle style);

}  // namespace ombrel::graph::introspection::describe
