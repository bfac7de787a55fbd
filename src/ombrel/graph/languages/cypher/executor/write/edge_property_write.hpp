#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace ombrel::graph::dir_graph {
class DirGraph;  // read only
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::languages::cypher::executor {

// The relationship type of `edge` when that type carries a relationship NOT NULL or PROPERTY
// TYPE constraint, so that a write of one of its properties must be checked; none otherwise,
// for a graph without such constraints (looked up at no cost) and for an edge that is gone.
std::optional<std::string> constrained_edge_type(const dir_graph::DirGraph& graph, std::uint32_t edge);

}  // namespace ombrel::graph::languages::cypher::executor
