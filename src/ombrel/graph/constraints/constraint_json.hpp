#pragma once
// The JSON forms of the constraint records kept in a graph's metadata head: the constraint
// kinds and declared types as their names, a NamedConstraint as an object (or its positional
// array form [kind, entity, node_type, properties]). write_value writes members in field order
// (the stream form); the tree form sorts them (schema::to_tree). A node constraint has no
// "entity" member.
#include "common/json/decode.hpp"
#include "common/json/writer.hpp"
#include "ombrel/graph/constraints/constraint_violation.hpp"

namespace ombrel::graph::constraints {

namespace json = common::json;

[[nodiscard]] json::Status read_value(json::Reader& in, ConstraintKind& out);
[[nodiscard]] json::Status read_value(json::Reader& in, EntityKind& out);
[[nodiscard]] json::Status read_value(json::Reader& in, DeclaredType& out);
[[nodiscard]] json::Status read_value(json::Reader& in, NamedConstraint& out);

void write_value(json::Writer& out, ConstraintKind v);
void write_value(json::Writer& out, EntityKind v);
void write_value(json::Writer& out, DeclaredType v);
void write_value(json::Writer& out, const NamedConstraint& v);

}  // namespace ombrel::graph::constraints
