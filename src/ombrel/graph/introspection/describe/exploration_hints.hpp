#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace ombrel::graph::dir_graph {
class DirGraph;  // used by reference only
}  // namespace ombrel::graph::dir_graph
namespace ombrel::graph::introspection {
struct ConnectionTypeStats;
}  // namespace ombrel::graph::introspection

namespace ombrel::graph::introspection::describe {

// Core types above this many get no exploration hints.
inline constexpr std::size_t kHintedCoreTypes = 200;
// Disconnected types listed, the most populated first.
inline constexpr std::size_t kDisconnectedShown = 10;

// Appends the <exploration_hints> element of a graph of at least two node types, one edge and
// at most kHintedCoreTypes core types: the core types no record of `stats` touches (by node
// count, equal counts by name) and the join candidates between unconnected core types. Nothing
// when neither list has an entry. Every graph name is escaped.
void write_exploration_hints(std::string& out, const dir_graph::DirGraph& graph,
                             const std::vector<ConnectionTypeStats>& stats);

}  // namespace ombrel::graph::introspection::describe
