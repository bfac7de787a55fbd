#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/result_row.hpp"

// The checks a write clause makes before it changes a node or a relationship of a graph that
// carries a write scope: the set of node types writing statements may touch. A graph without
// one is unrestricted and every check passes at once.
namespace ombrel::graph::languages::cypher::executor::write_scope {

// Success when the graph has no scope or the scope holds `node_type`; else "write scope
// violation: node type '{}' is not in the allowed write set ({})".
[[nodiscard]] std::expected<void, std::string> enforce_write_scope(const dir_graph::DirGraph& graph,
                                                                   std::string_view node_type);

// A relationship of `relationship_type` between the stored nodes `source` and `target` may be
// written when either endpoint's type is in the scope; else the relationship refusal naming
// both endpoint types.
[[nodiscard]] std::expected<void, std::string> enforce_edge_write_scope(const dir_graph::DirGraph& graph,
                                                                        std::string_view relationship_type,
                                                                        std::uint32_t source, std::uint32_t target);

// enforce_edge_write_scope for a relationship that exists: its type read from the stored
// relationship (empty when none is stored there), its endpoints from the binding.
[[nodiscard]] std::expected<void, std::string> enforce_bound_edge_write_scope(const dir_graph::DirGraph& graph,
                                                                              const EdgeBinding& binding);

// The type name of the node stored at `node`; empty when no live node is there.
std::string stored_node_type(const dir_graph::DirGraph& graph, std::uint32_t node);

// The scope's names in ascending byte order, joined with ", ".
std::string allowed_write_set(const dir_graph::TextSet& scope);

// Refuses, while a scope is set, a write `what` whose reach no node-type set can bound (such as
// switching change capture or declaring a relationship constraint); succeeds without a scope.
[[nodiscard]] std::expected<void, std::string> reject_graph_wide_write(const dir_graph::DirGraph& graph,
                                                                       std::string_view what);

}  // namespace ombrel::graph::languages::cypher::executor::write_scope
