#pragma once
// The JSON forms of the declared-constraint records a saved graph carries in its metadata
// head: a named constraint {"kind", "entity" (relationships only), "node_type", "properties"}
// and the declared property types, written as their variant names.
#include "common/json/decode.hpp"
#include "common/json/writer.hpp"
#include "ombrel/graph/constraints/constraint_kinds.hpp"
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
