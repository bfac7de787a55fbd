/*
 * Relates the type names written in schemas to the kinds that values have, and looks up what is
 * recorded or declared about a type's properties. Names are lowercased before they are compared,
 * and matching and normalizing share the integer and float name lists, so a spelling added there
 * takes effect in both. Names that are not recognized are let through instead of refused.
 */
#include "ombrel/graph/mutation/type_names.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <span>

#include "common/text/utf8.hpp"
#include "ombrel/graph/schema/schema_definition.hpp"

namespace ombrel::graph::mutation {
namespace {

using datatypes::Kind;

bool one_of(std::string_view name, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}
// Lets callers pass a braced list, which does not convert to a span by itself. The span stays
// valid because the list's array lives until the caller's full expression ends.
bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return one_of(name, std::span<const std::string_view>(names.begin(), names.size()));
}

// Compared with lowercased names, so the entries must be lowercase themselves.
constexpr std::array<std::string_view, 5> kIntegerNames = {"int", "i64", "int64", "integer", "uniqueid"};
constexpr std::array<std::string_view, 5> kFloatNames = {"f64", "float", "float64", "double", "number"};

}  // namespace

bool value_matches_type(Kind kind, std::string_view type_name) {
  const std::string name = common::text::to_lower(type_name);
  const bool integer = kind == Kind::UniqueId || kind == Kind::Int64;
  if (one_of(name, kIntegerNames)) return integer;
  // Integers are accepted where a float is asked for, but not the reverse: an Int64 matches
  // "double", while a Float64 does not match "int".
  if (one_of(name, kFloatNames)) return integer || kind == Kind::Float64;
  if (one_of(name, {"str", "string"})) return kind == Kind::String;
  if (one_of(name, {"bool", "boolean"})) return kind == Kind::Boolean;
  if (name == "date") return kind == Kind::DateTime;
  // Wider than "date": a Timestamp passes here but not there.
  if (name == "datetime") return kind == Kind::DateTime || kind == Kind::Timestamp;
  if (name == "timestamp") return kind == Kind::Timestamp;
  if (one_of(name, {"list", "array"})) return kind == Kind::List;
  if (name == "point") return kind == Kind::Point;
  if (name == "null") return kind == Kind::Null;
  // A name without a test above, such as "map" or "duration", accepts every kind. A Null value, by
  // contrast, fails every name tested above except "null".
  return true;
}

std::string normalize_type_name(std::string_view type_name) {
  const std::string name = common::text::to_lower(type_name);
  if (one_of(name, {"str", "string"})) return "string";
  if (one_of(name, kIntegerNames)) return "integer";
  if (one_of(name, kFloatNames)) return "float";
  if (one_of(name, {"bool", "boolean"})) return "boolean";
  // Both names fold into one here, although value_matches_type tells them apart.
  if (one_of(name, {"date", "datetime"})) return "datetime";
  if (name == "point") return "point";
  // Names outside the groups above come back with their own casing: "List" stays "List".
  return std::string(type_name);
}

std::string_view get_value_type_name(Kind kind) {
  // Indexed by the number of the kind, so the order must follow Kind. Two kinds share "integer",
  // so a name does not always lead back to a single kind. An entry too many fails to compile, but
  // a missing one would leave an empty name.
  static constexpr std::array<std::string_view, datatypes::kKindCount> kNames = {
      "integer", "integer",  "float", "string",       "boolean", "datetime", "point", "null",
      "noderef", "duration", "node",  "relationship", "path",    "list",     "map",   "timestamp"};
  return kNames[static_cast<std::size_t>(kind)];
}

const dir_graph::PropertyTypes* observed_properties(std::string_view node_type, std::string_view property, Kind kind,
                                                    const dir_graph::NodeTypeMetadata& metadata) {
  // Built-in names and Null values give no result, whatever the metadata holds.
  if (one_of(property, {"title", "name", "type", "id"}) || kind == Kind::Null || metadata.empty()) return nullptr;
  const auto found = metadata.find(node_type);
  // Gives all recorded properties of the type without testing that `property` is among them. The
  // pointer leads into `metadata` and is valid only while that entry exists.
  return found == metadata.end() ? nullptr : &found->second;
}

bool property_is_declared(std::string_view node_type, std::string_view property,
                          const schema::SchemaDefinition* schema) {
  if (schema == nullptr) return false;
  const auto found = schema->node_schemas.find(std::string(node_type));
  if (found == schema->node_schemas.end()) return false;
  const schema::NodeSchemaDefinition& node = found->second;
  const auto names = [&](const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), property) != list.end();
  };
  if (names(node.required_fields) || names(node.optional_fields)) return true;
  if (node.field_types.contains(std::string(property)) || node.primary_key == property) return true;
  // Each unique entry is itself a list of property names, so being one part of a composite
  // constraint is enough to count as declared.
  return node.unique.has_value() && std::any_of(node.unique->begin(), node.unique->end(), names);
}

}  // namespace ombrel::graph::mutation
