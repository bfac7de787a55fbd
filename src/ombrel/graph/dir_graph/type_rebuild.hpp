#pragma once
#include <expected>

#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::dir_graph {

// Derives the type index and the column schemas of a freshly loaded graph: the schemas from
// the node type metadata (property names in byte order), or, when there is none, from the
// nodes' own property keys; the type index lists every live node under its type, ascending.
// Fails with the interner's collision or a type key without a name, leaving both unchanged.
[[nodiscard]] std::expected<void, datatypes::OmError> rebuild_type_indices_and_schemas(DirGraph& graph);

}  // namespace ombrel::graph::dir_graph
