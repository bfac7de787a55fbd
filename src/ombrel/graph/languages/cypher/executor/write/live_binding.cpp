/*
 * Keeps rows from reaching deleted nodes and relationships through old bindings. An element counts
 * as gone when its slot is empty at the time of the test, so unbind_deleted has to run after the
 * removal and before anything refills the slot. live_bound_node makes the same test for a single
 * variable just before a write uses it.
 */
#include "ombrel/graph/languages/cypher/executor/write/live_binding.hpp"

#include <utility>

#include <fmt/format.h>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/values/node_values.hpp"
#include "ombrel/graph/storage/stable_graph.hpp"

namespace ombrel::graph::languages::cypher::executor::write {
namespace {

using datatypes::Kind;
using datatypes::NodeValue;
using datatypes::Value;
using storage::kNoIndex;
// unbind stores kNoIndex in an edge binding, whose own mark for no edge is kNoEdge, so the two
// must be equal.
static_assert(EdgeBinding::kNoEdge == kNoIndex);

class DeletedElements {
 public:
  DeletedElements(const dir_graph::DirGraph& graph, const DeletedNodeIds& ids) : graph_(graph), ids_(ids) {}

  // An index that already points at no slot does not count as gone, so a pass after a second
  // DELETE leaves earlier unbound entries, and the `deleted` index they keep, as they are.
  bool node_gone(std::uint32_t node) const { return node != kNoIndex && !graph_.backend.node_view(node); }
  bool edge_gone(std::uint32_t edge) const { return edge != kNoIndex && !graph_.backend.edge_endpoints(edge); }

  void unbind(ResultRow& row) const {
    // Projected values go first, so the deleted-node values that the next loop adds are not
    // examined again.
    for (auto& [name, value] : row.projected.entries) unbind(value);
    for (auto& [name, node] : row.nodes.entries) {
      if (!node_gone(node)) continue;
      row.projected.insert(name, Value::node(deleted_node_value(node, ids_.find(node))));
      node = kNoIndex;
    }
    // Erasing waits until the loop over the same entries is done. An entry without a slot is
    // dropped only if a projected value of that name stands in for it; otherwise the name stays
    // bound to no slot.
    std::erase_if(row.nodes.entries, [&](const auto& entry) {
      return entry.second == kNoIndex && row.projected.get(entry.first) != nullptr;
    });
    for (auto& [name, edge] : row.relationships.entries) {
      if (!edge_gone(edge.edge)) continue;
      edge.deleted = edge.edge;
      edge.edge = kNoIndex;
    }
  }

 private:
  void unbind(Value& value) const {
    if (value.is(Kind::NodeRef) && node_gone(value.as_node_ref())) value = Value::node_ref(kNoIndex);
    if (value.is(Kind::Node)) {
      const NodeValue& node = value.as_node();
      // The id and properties are read out of the old value before the assignment replaces it.
      if (node_gone(reachable_index(node))) value = Value::node(deleted_node_value(node.id, node.properties.get("id")));
    }
    if (value.is(Kind::Relationship) && edge_gone(value.as_relationship().id)) {
      datatypes::RelValue gone = value.as_relationship();
      gone.id = kNoIndex;
      value = Value::relationship(std::move(gone));
    }
  }

  const dir_graph::DirGraph& graph_;
  const DeletedNodeIds& ids_;
};

}  // namespace

std::expected<std::optional<std::uint32_t>, std::string> live_bound_node(const dir_graph::DirGraph& graph,
                                                                         const std::optional<std::string>& variable,
                                                                         const ResultRow& row) {
  const std::uint32_t* bound = variable ? row.nodes.get(*variable) : nullptr;
  if (bound == nullptr) return std::nullopt;
  const auto scope = graph.backend.begin_query();
  if (!graph.backend.node_view(*bound)) {
    return std::unexpected(fmt::format(
        "Variable '{}' names a node deleted earlier in this statement, so a later write cannot use it", *variable));
  }
  return *bound;
}

void unbind_deleted(const dir_graph::DirGraph& graph, const DeletedNodeIds& ids, std::vector<ResultRow>& rows) {
  // One query scope covers the lookups for all rows.
  const auto scope = graph.backend.begin_query();
  const DeletedElements deleted(graph, ids);
  for (ResultRow& row : rows) deleted.unbind(row);
}

}  // namespace ombrel::graph::languages::cypher::executor::write
