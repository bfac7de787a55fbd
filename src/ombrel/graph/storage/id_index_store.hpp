#pragma once

namespace ombrel::graph::storage {

// The id index of a graph, (node type, id) → node, in every storage mode. It holds no entry
// until the id index is built; a copy is independent of its source.
class IdIndexStore {};

}  // namespace ombrel::graph::storage
