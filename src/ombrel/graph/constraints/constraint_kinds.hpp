#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "ombrel/datatypes/value.hpp"

namespace ombrel::graph::constraints {

// The kinds of declared constraint; the order is the index written to the log.
enum class ConstraintKind : std::uint8_t { Unique = 0, NotNull = 1, NodeKey = 2, PropertyType = 3 };
// What a constraint applies to.
enum class EntityKind : std::uint8_t { Node = 0, Relationship = 1 };

// The types a PROPERTY TYPE constraint can demand; the order is the index written to the log.
enum class DeclaredType : std::uint8_t {
  Boolean = 0,
  String = 1,
  Integer = 2,
  Float = 3,
  Date = 4,
  LocalDateTime = 5,
  Duration = 6,
  Point = 7,
};
inline constexpr DeclaredType kDeclaredTypes[] = {
    DeclaredType::Boolean, DeclaredType::String,        DeclaredType::Integer,  DeclaredType::Float,
    DeclaredType::Date,    DeclaredType::LocalDateTime, DeclaredType::Duration, DeclaredType::Point,
};

// "UNIQUE", "NOT NULL", "NODE KEY" ("RELATIONSHIP KEY" on a relationship) or "PROPERTY TYPE".
std::string_view kind_name(ConstraintKind kind, EntityKind entity);
// The JSON names: "Unique", "NotNull", "NodeKey", "PropertyType"; "Node", "Relationship".
std::string_view json_name(ConstraintKind kind);
std::string_view json_name(EntityKind entity);

// The DDL name, also used in messages: "BOOLEAN", ..., "LOCAL DATETIME", "DURATION", "POINT".
std::string_view ddl_name(DeclaredType type);
// The JSON name: "Boolean", ..., "LocalDateTime", "Duration", "Point".
std::string_view json_name(DeclaredType type);
// Whether a value of `kind` satisfies `type` (Null satisfies every type).
bool accepts(DeclaredType type, datatypes::Kind kind);
// The DDL words split at white space, upper-cased and joined by one blank, matched exactly
// against the eight DDL names; none for anything else.
std::optional<DeclaredType> resolve_declared_type(std::string_view text);
// The name a write-time value of `kind` is given in messages: "INTEGER" for UniqueId and
// Int64, "FLOAT", "STRING", ..., "LOCAL DATETIME" for Timestamp.
std::string_view write_time_type_name(datatypes::Kind kind);

}  // namespace ombrel::graph::constraints
