#pragma once
#include <string>
#include <string_view>

#include "ombrel/graph/introspection/describe/describe.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // used by reference only
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::introspection::describe {

// The <type_search> element: the core types whose name holds `pattern` (lower-cased; only the
// name's ASCII letters are folded), largest first with their connections, then the types one
// hop from them, then a hint; the largest core types as suggestions when nothing matches. The
// connections come from the validated connectivity cache when it has one (even an empty one),
// else from a bounded neighbour walk per shown type. Caps follow the graph's scale tier. Ends
// without a line break; never fails.
std::string build_type_search_results(const dir_graph::DirGraph& graph, std::string_view pattern, HintStyle style);

}  // namespace ombrel::graph::introspection::describe
