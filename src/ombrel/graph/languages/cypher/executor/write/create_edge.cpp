/*
 * Makes one relationship of a CREATE pattern for one row. create_relationship drives the steps: it
 * takes the end nodes from what the node pass recorded, works out and checks the properties,
 * reserves memory for them, notes the connection type's metadata, stores the edge and binds its
 * variable. The write scope, the relationship constraints and the memory budget can refuse before
 * the type metadata changes. Failures travel back as text through std::expected, and the
 * properties are moved along to the store once their kinds and size have been read.
 */
#include "ombrel/graph/languages/cypher/executor/write/create_edge.hpp"

#include <iterator>
#include <map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "ombrel/datatypes/prop_map.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/node_write.hpp"
#include "ombrel/graph/dir_graph/rel_constraints.hpp"
#include "ombrel/graph/dir_graph/type_metadata.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/storage/backend/node_ref_resolver.hpp"
#include "ombrel/graph/languages/cypher/executor/write/detail/created_weight.hpp"
#include "ombrel/graph/languages/cypher/executor/write/write_scope.hpp"

namespace ombrel::graph::languages::cypher::executor::write {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using Check = std::expected<void, std::string>;

// A relationship element sits between its two nodes: in (a)-[r]->(b) the elements are 0, 1 and 2,
// so index 1 reads nodes 0 and 2. For index 0 the unsigned subtraction wraps to the largest
// size_t, which resolve_create_node_idx refuses as past the end. A direction other than Outgoing
// swaps the two, so source and target follow the arrow and not the written order.
std::expected<Endpoints, std::string> endpoints_of(const PatternNodes& pattern, std::size_t index,
                                                   ast::CreateEdgeDirection direction) {
  const auto left = resolve_create_node_idx(pattern, index - 1);
  if (!left) return std::unexpected(left.error());
  const auto right = resolve_create_node_idx(pattern, index + 1);
  if (!right) return std::unexpected(right.error());
  if (direction == ast::CreateEdgeDirection::Outgoing) return Endpoints{.source = *left, .target = *right};
  return Endpoints{.source = *right, .target = *left};
}

// The evaluated properties with node references replaced by titles and nulls dropped, then
// the provenance pairs when the connection type asks for them.
std::expected<EdgeProperties, std::string> edge_properties(const DirGraph& graph, const CypherExecutor& executor,
                                                           const ast::CreateEdgePattern& edge, const ResultRow& row) {
  EdgeProperties properties;
  for (const auto& [name, expression] : edge.properties) {
    auto value = executor.evaluate_expression(expression, row);
    if (!value) return std::unexpected(std::move(value.error()));
    properties.insert_or_assign(name, std::move(*value));
  }
  if (!properties.empty()) {
    // Opened after the expressions have been evaluated and held while the resolver reads titles;
    // with no properties there is nothing to resolve and the step is skipped.
    const auto scope = graph.backend.begin_query();
    storage::backend::Resolver resolver(graph.backend);
    // The loop moves on by hand because erase invalidates the current iterator and returns the
    // next. Resolving comes before the null test, so a reference that resolves to Null is dropped
    // as well: {a: 1, b: null, c: 2} leaves a and c.
    for (auto entry = properties.begin(); entry != properties.end();) {
      if (auto resolved = resolver.value(entry->second)) entry->second = std::move(*resolved);
      entry = entry->second.is_null() ? properties.erase(entry) : std::next(entry);
    }
  }
  // Added last, so a provenance pair replaces a property of the same name written in the query.
  if (dir_graph::auto_timestamp_for_connection(graph, edge.connection_type)) {
    for (auto& [name, value] : dir_graph::provenance_props(graph)) properties.insert_or_assign(name, std::move(value));
  }
  return properties;
}

// NOT NULL, then PROPERTY TYPE in property order; a refusal is recorded on the graph.
Check check_relationship_constraints(DirGraph& graph, std::string_view type, const EdgeProperties& properties) {
  if (graph.rel_ddl_not_null_constraints.empty() && graph.rel_ddl_property_type_constraints.empty()) return {};
  for (const std::string& name : dir_graph::rel_required_properties(graph, type)) {
    // Nulls were dropped by edge_properties, so a name that is present has a real value, and a
    // property written as null counts as missing.
    if (properties.contains(name)) continue;
    // nullopt stands for the absent value; the shared write check decides on the refusal and
    // supplies its text.
    if (auto refusal = dir_graph::check_rel_property_write(graph, type, name, std::nullopt)) {
      return std::unexpected(std::move(*refusal));
    }
  }
  const auto declared = graph.rel_ddl_property_type_constraints.find(std::string(type));
  if (declared == graph.rel_ddl_property_type_constraints.end()) return {};
  for (const auto& [property, declared_type] : declared->second) {
    const auto held = properties.find(property);
    // A declared type binds only a property that is there; absence was dealt with by the NOT NULL
    // loop.
    if (held == properties.end()) continue;
    if (auto refusal = dir_graph::check_rel_property_write(graph, type, property, held->second)) {
      return std::unexpected(std::move(*refusal));
    }
  }
  return {};
}

}  // namespace

std::expected<EdgeProperties, std::string> checked_relationship_properties(DirGraph& graph,
                                                                           const CypherExecutor& executor,
                                                                           const ast::CreateEdgePattern& edge,
                                                                           const Endpoints& ends,
                                                                           const ResultRow& row) {
  // Checked before any property expression is evaluated, so a relationship outside the scope is
  // refused without that work.
  if (auto scoped = write_scope::enforce_edge_write_scope(graph, edge.connection_type, ends.source, ends.target);
      !scoped) {
    return std::unexpected(std::move(scoped.error()));
  }
  auto properties = edge_properties(graph, executor, edge, row);
  if (!properties) return properties;
  // Runs on the finished map, provenance included, so a NOT NULL on a provenance name is met by
  // the pair added for it.
  if (auto allowed = check_relationship_constraints(graph, edge.connection_type, *properties); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  return properties;
}

dir_graph::PropertyTypes property_kinds(const EdgeProperties& properties) {
  dir_graph::PropertyTypes kinds;
  for (const auto& [name, value] : properties) kinds.emplace(name, std::string(value.type_name()));
  return kinds;
}

std::expected<void, std::string> note_connection_type(DirGraph& graph, std::string_view type,
                                                      std::string_view source_type, std::string_view target_type,
                                                      const dir_graph::PropertyTypes& kinds) {
  // Registration can fail and goes first, so a refused type leaves its metadata entry untouched by
  // this call.
  if (auto registered = dir_graph::register_connection_type(graph, type); !registered) {
    return std::unexpected(registered.error().message());
  }
  dir_graph::upsert_connection_type_metadata(graph, type, source_type, target_type, kinds);
  return {};
}

// Takes the properties by value and moves their values out, so a caller that still needs them must
// read them first. The pairs are built in name order, which is the order of the map. Building the
// record also works on the graph's interner, so it is not a read-only step.
std::expected<dir_graph::EdgeData, std::string> relationship_record(DirGraph& graph, std::string_view type,
                                                                   EdgeProperties properties) {
  std::vector<datatypes::PropPair> pairs;
  pairs.reserve(properties.size());
  for (auto& [name, value] : properties) pairs.emplace_back(name, std::move(value));
  auto record = dir_graph::EdgeData::create(type, datatypes::PropMap::from_pairs(std::move(pairs)), graph.interner);
  if (!record) return std::unexpected(record.error().message());
  return std::move(*record);
}

// The record is built before the backend is touched, so a failure there adds no edge.
std::expected<std::uint32_t, std::string> store_relationship(DirGraph& graph, std::string_view type,
                                                             const Endpoints& ends, EdgeProperties properties) {
  auto record = relationship_record(graph, type, std::move(properties));
  if (!record) return std::unexpected(std::move(record.error()));
  auto edge = graph.backend.add_edge(ends.source, ends.target, std::move(*record));
  if (!edge) return std::unexpected(edge.error().message());
  return *edge;
}

// One null test covers both an index past the end and an element that is a relationship.
std::expected<std::uint32_t, std::string> resolve_create_node_idx(const PatternNodes& pattern, std::size_t index) {
  const auto* node = index < pattern.elements.size()
                         ? std::get_if<ast::CreateNodePattern>(&pattern.elements[index].kind)
                         : nullptr;
  if (node == nullptr) return std::unexpected(std::string("CREATE edge endpoints must be node patterns"));
  // created is a span of its own and may be shorter than elements, so it has its own bounds test;
  // an element beyond its end is treated as not yet bound and gets one of the messages below.
  if (index < pattern.created.size() && pattern.created[index].has_value()) return *pattern.created[index];
  if (!node->variable) return std::unexpected(std::string("Unresolved anonymous node in CREATE edge"));
  return std::unexpected(fmt::format("Unbound variable '{}' in CREATE edge", *node->variable));
}

// The element at index must exist and be a relationship: the span access is unchecked, and
// std::get throws std::bad_variant_access on a node element. The node pass must already have
// filled pattern.created for both neighbours.
std::expected<void, std::string> create_relationship(DirGraph& graph, const CypherExecutor& executor,
                                                     const PatternNodes& pattern, std::size_t index, ResultRow& row,
                                                     MutationStats& stats) {
  const auto& edge = std::get<ast::CreateEdgePattern>(pattern.elements[index].kind);
  const auto ends = endpoints_of(pattern, index, edge.direction);
  if (!ends) return std::unexpected(ends.error());
  auto properties = checked_relationship_properties(graph, executor, edge, *ends, row);
  if (!properties) return std::unexpected(std::move(properties.error()));
  // Measured while the properties are still here, since they are moved into the store further
  // down. The budget is asked before the metadata is written, so running out of memory here leaves
  // neither a registered type nor an edge.
  const std::uint64_t kept = detail::kCreatedRelationshipBytes + detail::property_bytes(*properties);
  if (auto held = executor.budget->hold_bytes(kept, detail::kCreateLabel); !held) return held;
  // property_kinds has to read the map before it is moved from. The end types are looked up from
  // the stored nodes, in source and target order.
  if (auto noted = note_connection_type(graph, edge.connection_type, write_scope::stored_node_type(graph, ends->source),
                                        write_scope::stored_node_type(graph, ends->target), property_kinds(*properties));
      !noted) {
    return noted;
  }
  ++stats.relationships_created;
  const auto stored = store_relationship(graph, edge.connection_type, *ends, std::move(*properties));
  if (!stored) return std::unexpected(stored.error());
  // The binding carries the ends in their stored direction along with the new index. An unnamed
  // relationship leaves the row as it was.
  if (edge.variable) row.relationships.insert(*edge.variable, EdgeBinding{ends->source, ends->target, *stored});
  return {};
}

}  // namespace ombrel::graph::languages::cypher::executor::write
