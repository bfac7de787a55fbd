/*
 * Converts the constraint enums and NamedConstraint to and from JSON. Reading looks names up in
 * the tables below, while writing takes them from the json_name functions, so both spellings must
 * agree or a written record cannot be read back. A NamedConstraint passes through the enum
 * overloads for its kind and entity members.
 */
#include "ombrel/graph/constraints/constraint_json.hpp"

#include <array>
#include <string_view>

namespace ombrel::graph::constraints {

namespace {

// An entry's position is the enumerator's value: "NodeKey" at index 2 becomes
// ConstraintKind::NodeKey. Reordering a table without its enum would silently change what is read.
constexpr std::array<std::string_view, 4> kKindNames = {"Unique", "NotNull", "NodeKey", "PropertyType"};
constexpr std::array<std::string_view, 2> kEntityNames = {"Node", "Relationship"};
constexpr std::array<std::string_view, 8> kTypeNames = {"Boolean", "String",        "Integer",  "Float",
                                                        "Date",    "LocalDateTime", "Duration", "Point"};

// On failure the reader's error is passed on and `out` keeps its old value. The cast has no range
// check of its own, so `names` must hold one entry per enumerator.
template <class Enum, std::size_t N>
json::Status read_enum(json::Reader& in, std::string_view name, const std::array<std::string_view, N>& names,
                       Enum& out) {
  auto index = in.read_enum(name, names);
  if (!index) return std::unexpected(std::move(index.error()));
  out = static_cast<Enum>(*index);
  return {};
}

}  // namespace

json::Status read_value(json::Reader& in, ConstraintKind& out) { return read_enum(in, "ConstraintKind", kKindNames, out); }
json::Status read_value(json::Reader& in, EntityKind& out) { return read_enum(in, "EntityKind", kEntityNames, out); }
json::Status read_value(json::Reader& in, DeclaredType& out) { return read_enum(in, "DeclaredType", kTypeNames, out); }

json::Status read_value(json::Reader& in, NamedConstraint& out) {
  return json::Fields("NamedConstraint")
      .required("kind", out.kind)
      .defaulted("entity", out.entity)
      .required("node_type", out.node_type)
      .required("properties", out.properties)
      .read(in);
}

void write_value(json::Writer& out, ConstraintKind v) { out.string(json_name(v)); }
void write_value(json::Writer& out, EntityKind v) { out.string(json_name(v)); }
void write_value(json::Writer& out, DeclaredType v) { out.string(json_name(v)); }

void write_value(json::Writer& out, const NamedConstraint& v) {
  out.begin_object();
  out.member("kind", v.kind);
  // Left out for nodes, so the reader's default for a missing member has to remain Node.
  if (v.entity == EntityKind::Relationship) out.member("entity", v.entity);
  out.member("node_type", v.node_type);
  out.member("properties", v.properties);
  out.end_object();
}

}  // namespace ombrel::graph::constraints
