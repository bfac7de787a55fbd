#pragma once
#include <expected>
#include <string_view>

#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/graph/languages/cypher/ast/clause.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // read only
}  // namespace ombrel::graph::dir_graph

// The check of a query against what the graph knows of its node types: the property keys that
// reading and writing patterns spell out inline. A failure is a Schema error of OmError.
namespace ombrel::graph::languages::cypher::planner::schema_check {

using SchemaCheck = std::expected<void, datatypes::OmError>;

// Whether the graph has a node type at all: type metadata or a type index entry.
bool has_node_types(const dir_graph::DirGraph& graph);
// Whether `label` names a node type: a metadata key, a type index entry or a secondary label.
bool is_known_node_type(const dir_graph::DirGraph& graph, std::string_view label);
// Whether the declared schema of `label` names `property` (required, optional, typed, primary
// key or in a unique group); false without a declared schema for the label.
bool property_is_declared(std::string_view label, std::string_view property, const dir_graph::DirGraph& graph);

// Whether no node of `label` has `property` although the type has known properties: false for
// the reserved names and for a type without metadata. The declared schema is not consulted.
bool property_absent(const dir_graph::DirGraph& graph, std::string_view label, std::string_view property);

// Accepts the reserved names title, name, type and id, every property of a type without known
// properties, and the known or declared properties; fails otherwise with UnknownProperty
// "Unknown property '{p}' on {label}.{suggestion}\n  Valid properties: {sorted known}".
[[nodiscard]] SchemaCheck validate_property(std::string_view label, std::string_view property,
                                            const dir_graph::DirGraph& graph);

// The inline property keys of every pattern of the query (walk_query_patterns), checked with
// validate_property; a writing pattern's key whose value is null gets a note on MERGE and null.
// Returns the first refusal.
[[nodiscard]] SchemaCheck validate_query(const ast::CypherQuery& query, const dir_graph::DirGraph& graph);

// The checks preparation runs before planning: validate_scope from the empty scope, then
// validate_query unless the graph has no node type. Returns the first failure.
[[nodiscard]] SchemaCheck check_query(const ast::CypherQuery& query, const dir_graph::DirGraph& graph);

}  // namespace ombrel::graph::languages::cypher::planner::schema_check
