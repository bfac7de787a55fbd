/*
 * Decides whether a node that CREATE is about to insert may go in, stopping at the first refusal.
 * check_new_node drives the checks: it asks for a repeated id, then the declared constraints, then
 * the write scope and the abstract classes, and returns the unique claims worked out on the way.
 * Property values are read through NewNode::lookup, so the checks agree on aliases, id, title and
 * Null. The node itself is not stored here; the graph is mutable because a constraint violation is
 * recorded on it.
 */
#include "ombrel/graph/languages/cypher/executor/write/create_checks.hpp"

#include <utility>
#include <variant>

#include <fmt/format.h>

#include "ombrel/datatypes/value_text.hpp"
#include "ombrel/graph/dir_graph/abstract_classes.hpp"
#include "ombrel/graph/dir_graph/constraints.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/id_index.hpp"
#include "ombrel/graph/dir_graph/property_shapes.hpp"
#include "ombrel/graph/languages/cypher/executor/write/identity_fields.hpp"
#include "ombrel/graph/languages/cypher/executor/write/write_scope.hpp"

namespace ombrel::graph::languages::cypher::executor::write {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using dir_graph::PresentValues;
using dir_graph::UniqueClaim;
using Check = std::expected<void, std::string>;

// Gathered beside the constrained names in constrained_values, so the presence and unique checks
// also receive this property when the node has it.
constexpr std::string_view kProvisional = "_provisional";

// A recording storage that journals to the write-ahead log identifies nodes by (type, id).
bool is_durable(const DirGraph& graph) {
  // get_if gives null for any other kind of storage, so a graph counts as durable only when it
  // both records and journals.
  const auto* recording = std::get_if<storage::recording::RecordingGraph>(&graph.backend.storage());
  return recording != nullptr && recording->journaling;
}

// Without a primary key on "id" and without a journal, this returns before the lookup, so two
// nodes of one type may then share an id.
Check check_duplicate_id(const DirGraph& graph, const NewNode& node) {
  const bool id_is_key = dir_graph::primary_key_for(graph, node.node_type) == "id";
  if (!id_is_key && !is_durable(graph)) return {};
  if (!dir_graph::lookup_by_id_normalized(graph, node.node_type, node.id).has_value()) return {};
  const std::string id = datatypes::raw_string(node.id);
  // The primary key is tested first, so a durable graph whose type also declares one gets the
  // primary key message.
  if (id_is_key) {
    return std::unexpected(fmt::format(
        "duplicate primary key: node type '{}' declares a primary key and a node with id {} already exists. Use "
        "MERGE to upsert instead of CREATE, or remove the duplicate.",
        node.node_type, id));
  }
  return std::unexpected(fmt::format(
      "duplicate id in a durable graph: node type '{}' already has a node with id {}, and the write-ahead log "
      "identifies every node by its (type, id) \u2014 a second one could not be recovered, so reopening the graph "
      "would merge the two and lose a node. Use MERGE to upsert, give the new node a distinct id, or declare a "
      "primary key (define_schema) to enforce this in every storage mode.",
      node.node_type, id));
}

// The node's values of every name its required-property and unique checks read.
PresentValues constrained_values(const DirGraph& graph, const NewNode& node) {
  std::vector<std::string> names = dir_graph::required_property_names(graph, node.node_type);
  // The index keys pair a node type with its property names. A name may be gathered twice, by a
  // required property and a unique key; emplace below keeps the first value, and a second lookup
  // would give the same one.
  for (const auto& [key, index] : graph.unique_indices) {
    if (key.first == node.node_type) names.insert(names.end(), key.second.begin(), key.second.end());
  }
  PresentValues present;
  if (names.empty()) return present;
  names.emplace_back(kProvisional);
  for (const std::string& name : names) {
    // lookup answers nullptr for a Null too, so a required property written as null is left out of
    // the map just like one that was not given.
    if (const Value* value = node.lookup(name)) present.emplace(name, *value);
  }
  return present;
}

Check check_property_types(DirGraph& graph, const NewNode& node) {
  if (graph.ddl_property_type_constraints.empty()) return {};
  const auto declared = graph.ddl_property_type_constraints.find(std::string(node.node_type));
  if (declared == graph.ddl_property_type_constraints.end()) return {};
  for (const auto& [property, type] : declared->second) {
    const Value* value = node.lookup(property);
    // An absent or Null property has no kind to test; whether it must exist was settled by the
    // presence check, which runs earlier.
    if (value == nullptr) continue;
    if (auto violation = dir_graph::type_violation(type, node.node_type, property, value->kind())) {
      return std::unexpected(dir_graph::record_constraint_violation(graph, std::move(*violation)));
    }
  }
  return {};
}

Check check_shapes(const DirGraph& graph, const NewNode& node) {
  if (graph.property_shapes.empty()) return {};
  for (const auto& [property, shape] : dir_graph::shapes_for_type(graph, node.node_type)) {
    const Value* value = node.lookup(property);
    if (value == nullptr) continue;
    // A shape refusal is returned as text alone, without being recorded on the graph as the type
    // violations above are.
    if (auto refusal = shape.check_at(property, *value)) return std::unexpected(std::move(*refusal));
  }
  return {};
}

// The declared-constraint checks in order: presence, property types, shapes, unique values.
std::expected<std::vector<UniqueClaim>, std::string> check_constraints(DirGraph& graph, const NewNode& node) {
  const PresentValues present = constrained_values(graph, node);
  if (auto missing = dir_graph::presence_violation(graph, node.node_type, present)) {
    return std::unexpected(dir_graph::record_constraint_violation(graph, std::move(*missing)));
  }
  if (auto typed = check_property_types(graph, node); !typed) return std::unexpected(std::move(typed.error()));
  if (auto shaped = check_shapes(graph, node); !shaped) return std::unexpected(std::move(shaped.error()));
  // Built from the same gathered values as the presence check, so both see one view of the node.
  // The claims are tested here but not registered.
  std::vector<UniqueClaim> claims = dir_graph::unique_claims_of(graph, node.node_type, present);
  if (auto duplicate = dir_graph::check_unique_claims(graph, claims, false, 0)) {
    return std::unexpected(dir_graph::record_constraint_violation(graph, std::move(*duplicate)));
  }
  return claims;
}

}  // namespace

// Aliases are tried before the fixed names, and this matters for a title that was made up. With
// title alias "name" and title_given false, lookup("name") gives nullptr while lookup("title")
// gives the made-up title, so a constraint on the alias sees no value. The pointer leads into this
// node or its borrowed properties and is valid only while they live.
const Value* NewNode::lookup(std::string_view name) const {
  const Value* found = nullptr;
  if (aliases.id_alias == name) {
    found = &id;
  } else if (aliases.title_alias == name) {
    found = title_given ? &title : nullptr;
  } else if (name == "id") {
    found = &id;
  } else if (name == "title") {
    found = &title;
  } else if (const auto property = properties.find(std::string(name)); property != properties.end()) {
    found = &property->second;
  }
  return found != nullptr && !found->is_null() ? found : nullptr;
}

// A node that breaks both a constraint and the write scope is refused for the constraint, which
// has by then been recorded on the graph. The claims are returned only after the last two checks
// pass, so a caller holding claims has a node that cleared them all.
std::expected<std::vector<UniqueClaim>, std::string> check_new_node(DirGraph& graph, const NewNode& node) {
  if (auto unique_id = check_duplicate_id(graph, node); !unique_id) return std::unexpected(std::move(unique_id.error()));
  auto claims = check_constraints(graph, node);
  if (!claims) return claims;
  if (auto scoped = write_scope::enforce_write_scope(graph, node.node_type); !scoped) {
    return std::unexpected(std::move(scoped.error()));
  }
  if (auto concrete = dir_graph::reject_abstract_create(graph, node.node_type); !concrete) {
    return std::unexpected(std::move(concrete.error()));
  }
  return claims;
}

}  // namespace ombrel::graph::languages::cypher::executor::write
