#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/executor/result_row.hpp"
#include "ombrel/graph/languages/cypher/executor/write/delete.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // read only
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::languages::cypher::executor::write {

// The node `row` binds to `variable` for a write that uses it; none when the variable is absent
// or unbound. A node deleted earlier in the statement is refused with a text naming the
// variable: a node created since may have taken its slot, and must not be reached through the
// old name.
[[nodiscard]] std::expected<std::optional<std::uint32_t>, std::string> live_bound_node(
    const dir_graph::DirGraph& graph, const std::optional<std::string>& variable, const ResultRow& row);

// After a DELETE: every binding of `rows` to a node or relationship that no longer exists
// (bound, or carried as a projected value) is pointed at no slot, so that an element a later
// clause of the statement creates in the freed slot is never reached through the old name. A
// bound relationship keeps the index it had, and a deleted node, bound or carried as a node
// value, becomes the value deleted_node_value gives: its index, and the id value `ids` holds
// for it (or the value carried), for id() to give.
void unbind_deleted(const dir_graph::DirGraph& graph, const DeletedNodeIds& ids, std::vector<ResultRow>& rows);

}  // namespace ombrel::graph::languages::cypher::executor::write
