#pragma once
// The declared-constraint records a saved graph carries in its metadata head, with their JSON
// forms: a named constraint {"kind", "entity" (relationships only), "node_type", "properties"}
// and the declared property types, written as their variant names.
#include <cstdint>
#include <string>
#include <vector>

#include "common/json/decode.hpp"
#include "common/json/writer.hpp"

namespace ombrel::graph::constraints {

namespace json = common::json;

enum class ConstraintKind : std::uint8_t { Unique, NotNull, NodeKey, PropertyType };
enum class EntityKind : std::uint8_t { Node, Relationship };
enum class DeclaredType : std::uint8_t { Boolean, String, Integer, Float, Date, LocalDateTime, Duration, Point };

struct NamedConstraint {
  ConstraintKind kind = ConstraintKind::Unique;
  EntityKind entity = EntityKind::Node;
  std::string node_type;
  std::vector<std::string> properties;

  friend bool operator==(const NamedConstraint&, const NamedConstraint&) = default;
};

[[nodiscard]] json::Status read_value(json::Reader& in, ConstraintKind& out);
[[nodiscard]] json::Status read_value(json::Reader& in, EntityKind& out);
[[nodiscard]] json::Status read_value(json::Reader& in, DeclaredType& out);
[[nodiscard]] json::Status read_value(json::Reader& in, NamedConstraint& out);
void write_value(json::Writer& out, ConstraintKind v);
void write_value(json::Writer& out, EntityKind v);
void write_value(json::Writer& out, DeclaredType v);
void write_value(json::Writer& out, const NamedConstraint& v);

}  // namespace ombrel::graph::constraints
