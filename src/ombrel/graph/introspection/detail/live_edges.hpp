#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "ombrel/graph/storage/interned_key.hpp"

namespace ombrel::graph::dir_graph {
struct EdgeData;  // used by pointer only
}  // namespace ombrel::graph::dir_graph
namespace ombrel::graph::storage::backend {
class GraphBackend;  // used by reference only
}  // namespace ombrel::graph::storage::backend

namespace ombrel::graph::introspection::detail {

// One live edge: its id, its ends and its connection type.
struct EdgeEnds {
  std::uint32_t edge;
  std::uint32_t source;
  std::uint32_t target;
  storage::InternedKey conn;
  const dir_graph::EdgeData* record;  // a table edge's record; nullptr on disk (edge_weight makes one)
};
// Gives false to stop the walk.
using EdgeEndsVisitor = std::function<bool(const EdgeEnds&)>;
using EdgeBlockVisitor = std::function<bool(std::span<const EdgeEnds>)>;

// The most edges one block of visit_live_edge_blocks holds.
inline constexpr std::size_t kEdgeBlock = 256;

// Every live edge of `storage`, under any recording layers, in the storage's order: the edge
// slots of a memory, forked (its base's) or mapped storage, or the endpoint records of a disk
// graph below its edge-id bound. Ends of a disk edge may name dead node slots.
void visit_live_edges(const storage::backend::GraphBackend& storage, const EdgeEndsVisitor& visit);
// The edges of visit_live_edges in the same order, kEdgeBlock at a time (the last block
// holding the rest), for walks that read something per edge which a block can ask for at once.
void visit_live_edge_blocks(const storage::backend::GraphBackend& storage, const EdgeBlockVisitor& visit);

}  // namespace ombrel::graph::introspection::detail
