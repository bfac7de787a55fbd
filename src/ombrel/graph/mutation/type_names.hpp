#pragma once
#include <string>
#include <string_view>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::schema {
struct SchemaDefinition;
}  // namespace ombrel::graph::schema

namespace ombrel::graph::mutation {

// Whether a value of `kind` fits the declared type name (matched without regard to case; an
// unknown name accepts every kind).
bool value_matches_type(datatypes::Kind kind, std::string_view type_name);
// The canonical spelling of a declared type name ("string", "integer", "float", "boolean",
// "datetime", "point"); any other name is given back unchanged.
std::string normalize_type_name(std::string_view type_name);
// The schema type name of a kind: "integer" for UniqueId and Int64, else the kind in lower case.
std::string_view get_value_type_name(datatypes::Kind kind);
// The type's observed metadata map to check `property` against; nullptr for the built-in
// fields "title", "name", "type" and "id", a Null value, empty metadata or an unknown type.
// Borrowed from `metadata`.
const dir_graph::PropertyTypes* observed_properties(std::string_view node_type, std::string_view property,
                                                    datatypes::Kind kind, const dir_graph::NodeTypeMetadata& metadata);
// Whether the type's declared node schema names `property` (required, optional, typed,
// primary key or in a unique group); false without a schema for the type.
bool property_is_declared(std::string_view node_type, std::string_view property,
                          const schema::SchemaDefinition* schema);

}  // namespace ombrel::graph::mutation
