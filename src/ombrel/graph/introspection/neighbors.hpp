#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::graph::dir_graph {
class DirGraph;  // used by reference only
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::introspection {

// Edges of one connection type between a node type and one peer node type: the target of an
// outgoing edge, the source of an incoming one.
struct NeighborConnection {
  std::string connection_type;
  std::string peer_type;
  std::uint64_t count = 0;  // exact, or estimated from a sample
  friend bool operator==(const NeighborConnection&, const NeighborConnection&) = default;
};

// A node type's connections, each (connection type, peer type) once per list. An edge between
// two nodes of the type (a self-loop too) is in both lists, its peer the type itself.
struct NeighborsSchema {
  std::vector<NeighborConnection> outgoing;
  std::vector<NeighborConnection> incoming;
  friend bool operator==(const NeighborsSchema&, const NeighborsSchema&) = default;
};

// Types of at most this many nodes are walked whole; larger ones through a sample.
inline constexpr std::size_t kExactNeighborNodes = 50'000;
inline constexpr std::size_t kNeighborSampleNodes = 10'000;

// The walks only read the graph, each on the calling thread inside a query scope of its
// storage. An edge whose other end is no live node is left out. An unknown type fails with
// "Node type '{}' not found", the name as given.

// Every node of the type in type-index order; both lists by connection type, then peer type.
[[nodiscard]] std::expected<NeighborsSchema, std::string> compute_neighbors_schema(const dir_graph::DirGraph& graph,
                                                                                  std::string_view node_type);
// The type's first kNeighborSampleNodes nodes, each count scaled by nodes / sample and rounded
// half away from zero; both lists by count, largest first, then connection type, then peer type.
[[nodiscard]] std::expected<NeighborsSchema, std::string> compute_neighbors_schema_sampled(
    const dir_graph::DirGraph& graph, std::string_view node_type);
// The exact walk for a type of at most kExactNeighborNodes nodes (or an unknown one), else the
// sampled walk.
[[nodiscard]] std::expected<NeighborsSchema, std::string> compute_neighbors_schema_bounded(
    const dir_graph::DirGraph& graph, std::string_view node_type);

}  // namespace ombrel::graph::introspection
