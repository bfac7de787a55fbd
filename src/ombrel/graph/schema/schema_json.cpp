/*
 * Turns the schema and metadata records into JSON and back. Each reader hands the fields of its
 * record to json::Fields as a chain of names and targets and returns the status of the final read;
 * each writer emits one object with its keys in a fixed order. Nested records and maps go through
 * the overloads for their own types, so reading a SchemaDefinition reaches the node and connection
 * readers. ConnectionTypeInfo is the exception: it is read into a temporary form that accepts two
 * layouts, and only one of them is written.
 */
#include "ombrel/graph/schema/schema_json.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace ombrel::graph::schema {

namespace {

// The older and the current form of a ConnectionTypeInfo entry.
struct Legacy {
  // The four endpoint fields are optional so that endpoint_set can tell a list that was given but
  // empty from one that was not given.
  std::optional<std::string> source_type;
  std::optional<std::string> target_type;
  std::optional<std::vector<std::string>> source_types;
  std::optional<std::vector<std::string>> target_types;
  std::map<std::string, std::string> property_types;
};

// Picks the endpoints of one side: the list if there is one, otherwise the single name, otherwise
// nothing. A list ["A", "B", "A"] next to the single name "C" gives {A, B}; an empty list next to
// "C" gives the empty set. The strings are moved out, so the arguments must not be used
// afterwards.
std::unordered_set<std::string> endpoint_set(std::optional<std::vector<std::string>>& many,
                                             std::optional<std::string>& one) {
  // The braces select the iterator-range constructor, because a move iterator does not convert to
  // a string.
  if (many) return {std::make_move_iterator(many->begin()), std::make_move_iterator(many->end())};
  if (one) return {std::move(*one)};
  return {};
}

// A hash set has no stable order, so the names are sorted to give equal sets the same output. The
// views borrow from `names`, which saves copying the strings. The comparison is by byte, so "B"
// comes before "a".
void write_sorted(json::Writer& out, std::string_view key, const std::unordered_set<std::string>& names) {
  std::vector<std::string_view> sorted(names.begin(), names.end());
  std::sort(sorted.begin(), sorted.end());
  out.key(key);
  out.begin_array();
  for (const std::string_view name : sorted) out.string(name);
  out.end_array();
}

// Leaves the key out altogether for an empty map, so the matching reader must not mark that key
// required.
template <class Map>
void member_if_not_empty(json::Writer& out, std::string_view key, const Map& map) {
  if (!map.empty()) out.member(key, map);
}

}  // namespace

json::Status read_value(json::Reader& in, SchemaDefinition& out) {
  return json::Fields("SchemaDefinition")
      .required("node_schemas", out.node_schemas)
      .required("connection_schemas", out.connection_schemas)
      .read(in);
}

json::Status read_value(json::Reader& in, NodeSchemaDefinition& out) {
  return json::Fields("NodeSchemaDefinition")
      .required("required_fields", out.required_fields)
      .required("optional_fields", out.optional_fields)
      .required("field_types", out.field_types)
      .defaulted("primary_key", out.primary_key)
      .defaulted("unique", out.unique)
      .defaulted("layer", out.layer)
      .defaulted("auto_timestamp", out.auto_timestamp)
      .read(in);
}

// Only cardinality and auto_timestamp may be missing here, yet the writer passes both to member on
// every call.
json::Status read_value(json::Reader& in, ConnectionSchemaDefinition& out) {
  return json::Fields("ConnectionSchemaDefinition")
      .required("source_type", out.source_type)
      .required("target_type", out.target_type)
      .optional("cardinality", out.cardinality)
      .required("required_properties", out.required_properties)
      .required("property_types", out.property_types)
      .defaulted("auto_timestamp", out.auto_timestamp)
      .read(in);
}

// Reads both layouts at once and folds them together, each side on its own: an entry may give
// source_types as a list and target_type as a single name.
json::Status read_value(json::Reader& in, ConnectionTypeInfo& out) {
  Legacy legacy;
  const auto read = json::Fields("Legacy")
                        .optional("source_type", legacy.source_type)
                        .optional("target_type", legacy.target_type)
                        .defaulted("source_types", legacy.source_types)
                        .defaulted("target_types", legacy.target_types)
                        .defaulted("property_types", legacy.property_types)
                        .read(in);
  // Returns before `out` is touched, so a failed read leaves the caller's record as it was.
  if (!read) return read;
  out.source_types = endpoint_set(legacy.source_types, legacy.source_type);
  out.target_types = endpoint_set(legacy.target_types, legacy.target_type);
  out.property_types = std::move(legacy.property_types);
  return {};
}

// No field is required, because the writer drops whichever of the four are absent or empty.
json::Status read_value(json::Reader& in, SpatialConfig& out) {
  return json::Fields("SpatialConfig")
      .defaulted("location", out.location)
      .defaulted("geometry", out.geometry)
      .defaulted("points", out.points)
      .defaulted("shapes", out.shapes)
      .read(in);
}

json::Status read_value(json::Reader& in, TemporalConfig& out) {
  return json::Fields("TemporalConfig").required("valid_from", out.valid_from).required("valid_to", out.valid_to).read(in);
}

json::Status read_value(json::Reader& in, ConnectivityTriple& out) {
  return json::Fields("ConnectivityTriple")
      .required("src", out.src)
      .required("conn", out.conn)
      .required("tgt", out.tgt)
      .required("count", out.count)
      .read(in);
}

void write_value(json::Writer& out, const SchemaDefinition& v) {
  out.begin_object();
  out.member("node_schemas", v.node_schemas);
  out.member("connection_schemas", v.connection_schemas);
  out.end_object();
}

// The optional fields go through member, not member_if_present, so all seven keys are named
// whether or not they hold a value.
void write_value(json::Writer& out, const NodeSchemaDefinition& v) {
  out.begin_object();
  out.member("required_fields", v.required_fields);
  out.member("optional_fields", v.optional_fields);
  out.member("field_types", v.field_types);
  out.member("primary_key", v.primary_key);
  out.member("unique", v.unique);
  out.member("layer", v.layer);
  out.member("auto_timestamp", v.auto_timestamp);
  out.end_object();
}

void write_value(json::Writer& out, const ConnectionSchemaDefinition& v) {
  out.begin_object();
  out.member("source_type", v.source_type);
  out.member("target_type", v.target_type);
  out.member("cardinality", v.cardinality);
  out.member("required_properties", v.required_properties);
  out.member("property_types", v.property_types);
  out.member("auto_timestamp", v.auto_timestamp);
  out.end_object();
}

// Writes only the list layout: an entry read from the single source_type "A" comes out as
// source_types ["A"].
void write_value(json::Writer& out, const ConnectionTypeInfo& v) {
  out.begin_object();
  write_sorted(out, "source_types", v.source_types);
  write_sorted(out, "target_types", v.target_types);
  // A std::map already iterates in key order, so this needs no sorting step.
  out.member("property_types", v.property_types);
  out.end_object();
}

// A config with nothing set is written as an empty object, which the reader takes back.
void write_value(json::Writer& out, const SpatialConfig& v) {
  out.begin_object();
  out.member_if_present("location", v.location);
  out.member_if_present("geometry", v.geometry);
  member_if_not_empty(out, "points", v.points);
  member_if_not_empty(out, "shapes", v.shapes);
  out.end_object();
}

void write_value(json::Writer& out, const TemporalConfig& v) {
  out.begin_object();
  out.member("valid_from", v.valid_from);
  out.member("valid_to", v.valid_to);
  out.end_object();
}

void write_value(json::Writer& out, const ConnectivityTriple& v) {
  out.begin_object();
  out.member("src", v.src);
  out.member("conn", v.conn);
  out.member("tgt", v.tgt);
  out.member("count", v.count);
  out.end_object();
}

}  // namespace ombrel::graph::schema
