#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ombrel/graph/constraints/constraint_kinds.hpp"

namespace ombrel::graph::wal {

// Which index an index declaration names.
enum class IndexDeclKind : std::uint8_t { Property = 0, Range = 1, Composite = 2 };

// An index created, declared or dropped (log operation 12).
struct DeclareIndex {
  static constexpr std::uint32_t kVariantIndex = 12;
  std::string node_type;
  std::vector<std::string> properties;  // as the caller passed them
  IndexDeclKind kind = IndexDeclKind::Property;
  bool create = true;  // false: dropped
  friend bool operator==(const DeclareIndex&, const DeclareIndex&) = default;
};

// A constraint declared or dropped (log operation 13).
struct DeclareConstraint {
  static constexpr std::uint32_t kVariantIndex = 13;
  std::optional<std::string> name;
  constraints::EntityKind entity = constraints::EntityKind::Node;
  constraints::ConstraintKind kind = constraints::ConstraintKind::Unique;
  std::string type_name;
  std::vector<std::string> properties;  // as the statement gave them
  std::optional<constraints::DeclaredType> property_type;
  bool create = true;  // false: dropped
  friend bool operator==(const DeclareConstraint&, const DeclareConstraint&) = default;
};

// A vector index dropped (log operation 17): the node type and the column as the statement
// named them; the fields that describe a created index stay empty.
struct DropVectorIndex {
  static constexpr std::uint32_t kVariantIndex = 17;
  std::string node_type;
  std::string column;
  friend bool operator==(const DropVectorIndex&, const DropVectorIndex&) = default;
};

// One operation of the write-ahead log. The declarations a graph makes are built here; each
// alternative carries its log variant index.
using MutationOp = std::variant<DeclareIndex, DeclareConstraint, DropVectorIndex>;

}  // namespace ombrel::graph::wal
