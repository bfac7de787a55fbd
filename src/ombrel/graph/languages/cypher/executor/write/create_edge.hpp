#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "ombrel/graph/languages/cypher/ast/write_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/mutation_stats.hpp"
#include "ombrel/graph/languages/cypher/executor/result_row.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // written to
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::languages::cypher::executor {
class CypherExecutor;  // evaluates the properties
}  // namespace ombrel::graph::languages::cypher::executor

// The relationships of a CREATE pattern, made after its nodes.
namespace ombrel::graph::languages::cypher::executor::write {

// One pattern of a CREATE clause on one row: its elements and, per element, the node it stands
// for once the node pass has bound or created it.
struct PatternNodes {
  std::span<const ast::CreateElement> elements;
  std::span<const std::optional<std::uint32_t>> created;
};

// The node recorded for the element at `index`. Fails with "CREATE edge endpoints must be node
// patterns" past the end or on a relationship element, else, for a node element without a
// recorded node, with "Unresolved anonymous node in CREATE edge" or "Unbound variable '{}' in
// CREATE edge".
[[nodiscard]] std::expected<std::uint32_t, std::string> resolve_create_node_idx(const PatternNodes& pattern,
                                                                                std::size_t index);

// Creates the relationship element at `index` between the nodes of its neighbours (source and
// target by its direction): checks the write scope and the relationship constraints, stores
// it with its non-null properties (and provenance when its type asks for it), records its
// type's metadata, counts it and binds its variable in `row`. Fails with the first refusal's
// text, before the relationship is stored.
[[nodiscard]] std::expected<void, std::string> create_relationship(dir_graph::DirGraph& graph,
                                                                   const CypherExecutor& executor,
                                                                   const PatternNodes& pattern, std::size_t index,
                                                                   ResultRow& row, MutationStats& stats);

}  // namespace ombrel::graph::languages::cypher::executor::write
