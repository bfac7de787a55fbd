#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/constraints/constraint_kinds.hpp"

namespace ombrel::graph::constraints {

using datatypes::Value;

// The target of a user-given constraint name.
struct NamedConstraint {
  ConstraintKind kind = ConstraintKind::Unique;
  EntityKind entity = EntityKind::Node;
  std::string node_type;                // or the relationship type
  std::vector<std::string> properties;  // as declared
  friend bool operator==(const NamedConstraint&, const NamedConstraint&) = default;
};

// A write would duplicate the unique values another node holds.
struct Duplicate {
  std::vector<Value> values;
  bool by_set = false;  // a SET on an existing node, not a new one, would make the duplicate
};
// A write leaves a required property absent or null.
struct Missing {
  std::string property;
};
// Declaring UNIQUE or NODE KEY over data that holds duplicates.
struct PreexistingDuplicates {
  std::vector<Value> example;
  std::uint64_t count = 0;
};
// Declaring NOT NULL or NODE KEY over data with gaps.
struct PreexistingMissing {
  std::uint64_t count = 0;
};
// A write of a value of another kind than the declared type.
struct TypeMismatch {
  std::string property;
  std::string expected;
  std::string supplied;
};
// Declaring PROPERTY TYPE over data that holds other kinds.
struct PreexistingTypeMismatch {
  std::string property;
  std::string expected;
  std::string example;
  std::uint64_t count = 0;
};
using ConstraintFailure =
    std::variant<Duplicate, Missing, PreexistingDuplicates, PreexistingMissing, TypeMismatch, PreexistingTypeMismatch>;

// A write or declaration a constraint refused.
struct ConstraintViolation {
  ConstraintKind kind = ConstraintKind::Unique;
  EntityKind entity = EntityKind::Node;
  std::string node_type;                // or the relationship type
  std::vector<std::string> properties;  // one for NOT NULL and PROPERTY TYPE
  ConstraintFailure failure;

  static ConstraintViolation missing(ConstraintKind kind, std::string_view node_type, std::string_view property);
  static ConstraintViolation preexisting_missing(ConstraintKind kind, std::string_view node_type,
                                                 std::string_view property, std::uint64_t count);
  static ConstraintViolation type_mismatch(std::string_view node_type, std::string_view property,
                                           std::string_view expected, std::string_view supplied);
  static ConstraintViolation preexisting_type_mismatch(std::string_view node_type, std::string_view property,
                                                       std::string_view expected, std::string_view example,
                                                       std::uint64_t count);

  // The message users see.
  std::string message() const;
};

// The names sorted by their bytes, adjacent duplicates removed.
std::vector<std::string> normalize_properties(std::span<const std::string> properties);
// "{type}.{property}" for one property, else "{type}.({p1}, {p2}, ...)" in the given order.
std::string descriptor(std::string_view type_name, std::span<const std::string> properties);
// "'{property}' = {value}" for each position both lists have, joined by ", "; a String in
// single quotes, any other value in its display text.
std::string render_pairs(std::span<const std::string> properties, std::span<const Value> values);

}  // namespace ombrel::graph::constraints
