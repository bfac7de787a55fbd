/*
 * Checks a query against the graph's known node types and refuses node properties that a type does
 * not have. check_query is the full path: variable scope first, then, if the graph has types, a
 * walk in which each pattern is split into nodes and each node's property keys reach
 * validate_property. That function is deliberately lenient: a key is refused when the type has
 * recorded properties and neither these, the declared schema nor the reserved names contain it.
 * The first refusal ends the walk and is returned.
 */
#include "ombrel/graph/languages/cypher/planner/schema_check/schema_validation.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/overloaded.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/planner/schema_check/pattern_walk.hpp"
#include "ombrel/graph/languages/cypher/planner/schema_check/scope_validation.hpp"
#include "ombrel/graph/languages/cypher/planner/schema_check/detail/property_names.hpp"
#include "ombrel/graph/languages/cypher/planner/schema_check/detail/schema_failure.hpp"
#include "ombrel/graph/mutation/did_you_mean.hpp"

namespace ombrel::graph::languages::cypher::planner::schema_check {

namespace {

using datatypes::OmError;
namespace pm = core::pattern_matching;

SchemaCheck unknown_property(std::string message) {
  return detail::schema_failure(datatypes::SchemaErrorKind::UnknownProperty, std::move(message));
}

bool contains(std::span<const std::string> names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

bool in_unique_group(const schema::NodeSchemaDefinition& node, std::string_view property) {
  if (!node.unique) return false;
  // A unique constraint may span several properties, so belonging to any one group is enough.
  return std::ranges::any_of(*node.unique, [&](const auto& group) { return contains(group, property); });
}

SchemaCheck validate_alternatives(const pm::NodePattern& node, std::string_view property,
                                  const dir_graph::DirGraph& graph) {
  for (const std::string& label : *node.alt_labels) {
    // One accepting label is enough, because a node matching `A|B` may be of either type. With x
    // known on B alone, the refusal from A is dropped and the key passes.
    if (validate_property(label, property, graph)) return {};
  }
  // Reached when each alternative refused. The verdict and its message then come from node_type.
  return validate_property(node.node_type.value_or(""), property, graph);
}

SchemaCheck validate_reading_node(const pm::NodePattern& node, const dir_graph::DirGraph& graph) {
  if (!node.properties) return {};
  // Without a label there is no type to check against, so any property is accepted.
  if (!node.alt_labels && !node.node_type) return {};
  for (const auto& entry : *node.properties) {
    const std::string& property = entry.first;
    auto checked = node.alt_labels ? validate_alternatives(node, property, graph)
                                   : validate_property(*node.node_type, property, graph);
    if (!checked) return checked;
  }
  return {};
}

// Recognises a null written in the query; a parameter or an expression that evaluates to null does
// not count.
bool is_null_literal(const ast::Expression& expr) {
  const auto* literal = std::get_if<ast::Expression::Literal>(&expr.kind);
  return literal != nullptr && literal->value.is_null();
}

SchemaCheck validate_writing_node(const ast::CreateNodePattern& node, const dir_graph::DirGraph& graph) {
  if (!node.label) return {};
  for (const auto& [property, value] : node.properties) {
    auto checked = validate_property(*node.label, property, graph);
    if (checked) continue;
    // A refused key with a null value gets a longer message, since the null may come from input
    // data and not from a misspelt key. The key is refused in both cases.
    if (!is_null_literal(value)) return checked;
    // This std::get relies on validate_property failing with a Schema error and nothing else;
    // another error kind would make it throw.
    const auto& refusal = std::get<OmError::Schema>(checked.error().kind());
    return unknown_property(fmt::format(
        "{}\n  The value supplied for '{}' was null. If this key came from a data row rather than a typo, MERGE "
        "cannot key on null — filter the row or supply a value.",
        refusal.message, property));
  }
  return {};
}

SchemaCheck validate_pattern(const VisitedPattern& pattern, const dir_graph::DirGraph& graph) {
  return std::visit(
      common::Overloaded{
          [&](const ast::Pattern& reading) -> SchemaCheck {
            for (const pm::PatternElement& element : reading.elements) {
              const auto* node = std::get_if<pm::NodePattern>(&element);
              // Edges are stepped over, so relationship properties are not checked here.
              if (node == nullptr) continue;
              if (auto checked = validate_reading_node(*node, graph); !checked) return checked;
            }
            return {};
          },
          [&](const ast::CreatePattern& writing) -> SchemaCheck {
            for (const ast::CreateElement& element : writing.elements) {
              const auto* node = std::get_if<ast::CreateNodePattern>(&element.kind);
              if (node == nullptr) continue;
              if (auto checked = validate_writing_node(*node, graph); !checked) return checked;
            }
            return {};
          },
      },
      pattern);
}

}  // namespace

// Types may be known from recorded metadata or from the type index, and either one is enough.
bool has_node_types(const dir_graph::DirGraph& graph) {
  return !graph.node_type_metadata->empty() || graph.type_indices.len() > 0;
}

bool is_known_node_type(const dir_graph::DirGraph& graph, std::string_view label) {
  // A label that is held only as a secondary label also counts as known, and that lookup needs the
  // interned key, not the text.
  return graph.node_type_metadata->contains(label) || graph.type_indices.contains_key(label) ||
         graph.secondary_labels.contains(storage::InternedKey::from_name(label));
}

bool property_is_declared(std::string_view label, std::string_view property, const dir_graph::DirGraph& graph) {
  // Without a schema definition, or without an entry for this label, nothing is declared and the
  // answer is false.
  if (!graph.schema_definition) return false;
  const auto& schemas = graph.schema_definition->node_schemas;
  const auto found = schemas.find(std::string(label));
  if (found == schemas.end()) return false;
  const schema::NodeSchemaDefinition& node = found->second;
  // A property may be mentioned in any one part of the definition, such as the primary key alone,
  // so each part is consulted.
  return contains(node.required_fields, property) || contains(node.optional_fields, property) ||
         node.field_types.contains(std::string(property)) || node.primary_key == property ||
         in_unique_group(node, property);
}

bool property_absent(const dir_graph::DirGraph& graph, std::string_view label, std::string_view property) {
  if (detail::is_reserved_property(property)) return false;
  const auto found = graph.node_type_metadata->find(label);
  // True needs positive evidence: a type that is unrecorded or has no recorded properties gives
  // false. Unlike validate_property, this does not consult the declared schema.
  return found != graph.node_type_metadata->end() && !found->second.empty() &&
         !found->second.contains(std::string(property));
}

SchemaCheck validate_property(std::string_view label, std::string_view property, const dir_graph::DirGraph& graph) {
  if (detail::is_reserved_property(property)) return {};
  const auto found = graph.node_type_metadata->find(label);
  // With no recorded properties there is nothing to compare against, so the key passes.
  if (found == graph.node_type_metadata->end() || found->second.empty()) return {};
  const dir_graph::PropertyTypes& known = found->second;
  // The declared schema covers properties that no recorded metadata lists yet. If a type has age
  // and email recorded and nickname declared, all three pass, while agee fails and the message
  // lists age and email.
  if (known.contains(std::string(property)) || property_is_declared(label, property, graph)) return {};
  const std::vector<std::string> names = detail::known_property_names(known);
  return unknown_property(fmt::format("Unknown property '{}' on {}.{}\n  Valid properties: {}", property, label,
                                      mutation::did_you_mean(property, names), fmt::join(names, ", ")));
}

SchemaCheck validate_query(const ast::CypherQuery& query, const dir_graph::DirGraph& graph) {
  // Capturing the graph by reference is sound because the walk finishes before this function
  // returns.
  return walk_query_patterns(query,
                             [&graph](const VisitedPattern& pattern) { return validate_pattern(pattern, graph); });
}

SchemaCheck check_query(const ast::CypherQuery& query, const dir_graph::DirGraph& graph) {
  // The scope check starts from no bound names and runs even on a graph without types, so
  // undefined variables are reported before unknown properties.
  if (auto scoped = validate_scope(query, {}); !scoped) return scoped;
  if (!has_node_types(graph)) return {};
  return validate_query(query, graph);
}

}  // namespace ombrel::graph::languages::cypher::planner::schema_check
