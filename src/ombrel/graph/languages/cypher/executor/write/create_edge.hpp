#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "ombrel/graph/dir_graph/node_data.hpp"
#include "ombrel/graph/dir_graph/type_metadata.hpp"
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

// A relationship's properties by name, a later entry of a name replacing an earlier one.
using EdgeProperties = std::map<std::string, datatypes::Value, std::less<>>;

// The two nodes a relationship joins, in its direction.
struct Endpoints {
  std::uint32_t source = 0;
  std::uint32_t target = 0;
};

// What a relationship of `edge` between `ends` is stored with on `row`, before anything is
// written: the write scope checked, the evaluated properties with node references replaced by
// titles and nulls dropped, the provenance pairs when the type asks for them, then the NOT
// NULL and PROPERTY TYPE constraints checked (a refusal is recorded on the graph). Fails with
// the first refusal's text.
[[nodiscard]] std::expected<EdgeProperties, std::string> checked_relationship_properties(
    dir_graph::DirGraph& graph, const CypherExecutor& executor, const ast::CreateEdgePattern& edge,
    const Endpoints& ends, const ResultRow& row);

// The kind name of each property, as the connection type's metadata records it.
dir_graph::PropertyTypes property_kinds(const EdgeProperties& properties);

// Registers the connection type and records a relationship of it from a `source_type` node to a
// `target_type` node with properties of `kinds` in the graph's metadata.
[[nodiscard]] std::expected<void, std::string> note_connection_type(dir_graph::DirGraph& graph, std::string_view type,
                                                                    std::string_view source_type,
                                                                    std::string_view target_type,
                                                                    const dir_graph::PropertyTypes& kinds);

// The record of a relationship of `type` with `properties`, their names registered with the
// graph's interner; fails with an interner collision's message.
[[nodiscard]] std::expected<dir_graph::EdgeData, std::string> relationship_record(dir_graph::DirGraph& graph,
                                                                                 std::string_view type,
                                                                                 EdgeProperties properties);

// Stores a relationship of `type` between `ends`; gives its index.
[[nodiscard]] std::expected<std::uint32_t, std::string> store_relationship(dir_graph::DirGraph& graph,
                                                                           std::string_view type,
                                                                           const Endpoints& ends,
                                                                           EdgeProperties properties);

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
