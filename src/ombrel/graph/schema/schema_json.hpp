#pragma once
// The JSON forms of the schema and metadata records kept in a graph's metadata head.
//
// Each record has a read_value and a write_value (found by argument-dependent lookup, so the
// head reader and writer use them through common/json's Fields and Writer). write_value
// writes keys in field order and hash maps in their own order: the stream form of a disk
// directory's metadata. to_tree gives the tree form of the portable file's head, whose
// objects have their keys in byte order at every depth. Readers take any key order, skip
// unknown keys, refuse a repeated or missing mandatory key, and take a record's array form.
#include <string>
#include <unordered_map>
#include <utility>

#include "common/json/decode.hpp"
#include "common/json/value.hpp"
#include "common/json/writer.hpp"
#include "ombrel/graph/schema/schema_definition.hpp"
#include "ombrel/graph/schema/type_configs.hpp"

namespace ombrel::graph::schema {

namespace json = common::json;

[[nodiscard]] json::Status read_value(json::Reader& in, SchemaDefinition& out);
[[nodiscard]] json::Status read_value(json::Reader& in, NodeSchemaDefinition& out);
[[nodiscard]] json::Status read_value(json::Reader& in, ConnectionSchemaDefinition& out);
// Also the older form with one `source_type` and `target_type`; a set given next to it wins.
[[nodiscard]] json::Status read_value(json::Reader& in, ConnectionTypeInfo& out);
[[nodiscard]] json::Status read_value(json::Reader& in, SpatialConfig& out);
[[nodiscard]] json::Status read_value(json::Reader& in, TemporalConfig& out);
[[nodiscard]] json::Status read_value(json::Reader& in, ConnectivityTriple& out);

void write_value(json::Writer& out, const SchemaDefinition& v);
void write_value(json::Writer& out, const NodeSchemaDefinition& v);
void write_value(json::Writer& out, const ConnectionSchemaDefinition& v);
// Its sets and property types sorted by bytes, in both forms.
void write_value(json::Writer& out, const ConnectionTypeInfo& v);
void write_value(json::Writer& out, const SpatialConfig& v);
void write_value(json::Writer& out, const TemporalConfig& v);
void write_value(json::Writer& out, const ConnectivityTriple& v);

// A hash map of records as an object; a name given twice keeps the later value.
template <class T, class Hash, class Equal>
[[nodiscard]] json::Status read_value(json::Reader& in, std::unordered_map<std::string, T, Hash, Equal>& out) {
  std::map<std::string, T> entries;
  if (auto read = read_value(in, entries); !read) return read;
  out.clear();
  for (auto& [name, value] : entries) out.insert_or_assign(name, std::move(value));
  return {};
}

template <class T, class Hash, class Equal>
void write_value(json::Writer& out, const std::unordered_map<std::string, T, Hash, Equal>& map) {
  out.begin_object();
  for (const auto& [name, value] : map) out.member(name, value);
  out.end_object();
}

// The tree form of `value`: its compact JSON with every object's keys in byte order.
template <class T>
json::Value to_tree(const T& value) {
  return json::Value::parse(json::encode(value, json::Layout::kCompact))->sorted();
}

}  // namespace ombrel::graph::schema
