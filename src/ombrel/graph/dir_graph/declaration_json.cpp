/*
 * Converts a graph's index key lists and constraint declarations to members of a JSON object and
 * back. Writing is one pass through write_declaration_members, with helpers for sets and for the
 * nested type maps. Reading goes one member at a time: is_declaration_key tells whether a key
 * belongs here, and read_declaration_member then reads its value into the matching field. A key
 * that was left out when writing touches nothing when reading, so its field keeps what the graph
 * already held.
 */
#include "ombrel/graph/dir_graph/declaration_json.hpp"

#include <array>
#include <map>

#include "ombrel/graph/constraints/constraint_json.hpp"

namespace ombrel::graph::dir_graph {

namespace json = common::json;

namespace {

// Has to hold the same names that write_declaration_members emits and read_declaration_member
// handles; is_declaration_key answers false for a name missing here.
constexpr std::array<std::string_view, 10> kKeys = {
    "property_index_keys",          "composite_index_keys",         "range_index_keys",
    "unique_constraint_keys",       "constraint_names",             "ddl_unique_constraints",
    "ddl_not_null_constraints",     "ddl_property_type_constraints", "rel_ddl_not_null_constraints",
    "rel_ddl_property_type_constraints",
};

template <class Key>
void write_set(json::Writer& out, std::string_view name, const std::set<Key>& set) {
  // The copy keeps the set's sorted order, so equal sets give equal arrays.
  if (!set.empty()) out.member(name, std::vector<Key>(set.begin(), set.end()));
}

template <class Key>
json::Status read_set(json::Reader& in, std::set<Key>& out) {
  std::vector<Key> items;
  if (auto read = json::read_value(in, items); !read) return read;
  // Assigned after the whole array has been read, so a failed read leaves the old set in place;
  // repeated items collapse into one.
  out = std::set<Key>(items.begin(), items.end());
  return {};
}

void write_types(json::Writer& out, std::string_view name, const DeclaredTypes& types) {
  if (types.empty()) return;
  out.key(name);
  out.begin_object();
  // Gives type → property → declared type as nested objects; a type whose map is empty still
  // yields an empty object.
  for (const auto& [type, properties] : types) {
    out.key(type);
    out.begin_object();
    for (const auto& [property, declared] : properties) out.member(property, declared);
    out.end_object();
  }
  out.end_object();
}

}  // namespace

void write_declaration_members(json::Writer& out, const DirGraph& graph) {
  out.member("property_index_keys", graph.property_index_keys);
  out.member("composite_index_keys", graph.composite_index_keys);
  out.member("range_index_keys", graph.range_index_keys);
  if (!graph.unique_constraint_keys.empty()) out.member("unique_constraint_keys", graph.unique_constraint_keys);
  if (!graph.constraint_names.empty()) {
    out.key("constraint_names");
    out.begin_object();
    // The map is unordered, so the order of these members can differ between graphs with equal
    // names.
    for (const auto& [name, target] : graph.constraint_names) out.member(name, target);
    out.end_object();
  }
  write_set(out, "ddl_unique_constraints", graph.ddl_unique_constraints);
  write_set(out, "ddl_not_null_constraints", graph.ddl_not_null_constraints);
  write_types(out, "ddl_property_type_constraints", graph.ddl_property_type_constraints);
  write_set(out, "rel_ddl_not_null_constraints", graph.rel_ddl_not_null_constraints);
  write_types(out, "rel_ddl_property_type_constraints", graph.rel_ddl_property_type_constraints);
}

bool is_declaration_key(std::string_view key) {
  return std::find(kKeys.begin(), kKeys.end(), key) != kKeys.end();
}

json::Status read_declaration_member(json::Reader& in, std::string_view key, DirGraph& graph) {
  if (key == "property_index_keys") return json::read_value(in, graph.property_index_keys);
  if (key == "composite_index_keys") return json::read_value(in, graph.composite_index_keys);
  if (key == "range_index_keys") return json::read_value(in, graph.range_index_keys);
  if (key == "unique_constraint_keys") return json::read_value(in, graph.unique_constraint_keys);
  if (key == "constraint_names") {
    std::map<std::string, constraints::NamedConstraint> names;
    if (auto read = json::read_value(in, names); !read) return read;
    graph.constraint_names = {names.begin(), names.end()};
    return {};
  }
  if (key == "ddl_unique_constraints") return read_set(in, graph.ddl_unique_constraints);
  if (key == "ddl_not_null_constraints") return read_set(in, graph.ddl_not_null_constraints);
  if (key == "ddl_property_type_constraints") return json::read_value(in, graph.ddl_property_type_constraints);
  if (key == "rel_ddl_not_null_constraints") return read_set(in, graph.rel_ddl_not_null_constraints);
  // Reached by elimination, without a test of its own: a key outside kKeys would also be read into
  // this field, so the key must have passed is_declaration_key.
  return json::read_value(in, graph.rel_ddl_property_type_constraints);
}

}  // namespace ombrel::graph::dir_graph
