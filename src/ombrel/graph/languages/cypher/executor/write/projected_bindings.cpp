/*
 * Turns entity values projected on a row into the node, relationship and path bindings that write
 * clauses look up. Each projected value is dispatched on its kind; values of other kinds bind
 * nothing. Bindings go into lists separate from the projected one, so the loop over that list is
 * not disturbed by its own inserts.
 */
#include "ombrel/graph/languages/cypher/executor/write/projected_bindings.hpp"

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/languages/cypher/executor/values/node_values.hpp"
#include "ombrel/graph/storage/interned_key.hpp"

namespace ombrel::graph::languages::cypher::executor::write {
namespace {

using datatypes::Kind;
using datatypes::Value;

// The path must have at least one node, which bind_value checks first. Nodes 4, 7, 9 joined by
// relationships 20, 21 give start 4, hops 2 and the steps (node 7, edge 20) and (node 9, edge 21).
PathBinding path_binding(const datatypes::PathValue& path) {
  PathBinding binding{.start = path.nodes.front().id, .hops = static_cast<std::uint32_t>(path.rels.size()), .steps = {}};
  binding.steps.reserve(path.rels.size());
  // The second bound protects the read of nodes[i + 1] when a path holds fewer nodes than its
  // relationships need.
  for (std::size_t i = 0; i < path.rels.size() && i + 1 < path.nodes.size(); ++i) {
    binding.steps.push_back({.connection_type = storage::InternedKey::from_name(path.rels[i].rel_type),
                             .node = path.nodes[i + 1].id,
                             .edge = path.rels[i].id});
  }
  return binding;
}

void bind_value(ResultRow& row, const std::string& name, const Value& value) {
  switch (value.kind()) {
    case Kind::NodeRef:
      row.nodes.insert(name, value.as_node_ref());
      return;
    case Kind::Node:
      row.nodes.insert(name, reachable_index(value.as_node()));
      return;
    case Kind::Relationship: {
      const datatypes::RelValue& rel = value.as_relationship();
      row.relationships.insert(name, {.source = rel.start_id, .target = rel.end_id, .edge = rel.id});
      return;
    }
    case Kind::Path:
      if (!value.as_path().nodes.empty()) row.paths.insert(name, path_binding(value.as_path()));
      return;
    default:
      return;
  }
}

}  // namespace

void bind_projected_entities(std::vector<ResultRow>& rows) {
  for (ResultRow& row : rows) {
    for (const auto& [name, value] : row.projected.entries) bind_value(row, name, value);
  }
}

}  // namespace ombrel::graph::languages::cypher::executor::write
