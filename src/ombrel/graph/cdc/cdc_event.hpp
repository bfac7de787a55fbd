/*
 * Holds changes in a self-contained form, with type names, labels and property keys as strings, so
 * an event can outlive the batch it was resolved from. An event wraps either a node or a
 * relationship change, and each of these carries optional states from before and after the commit.
 */
#pragma once
// A committed change as reads hand it out: element identity and states by name.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ombrel/datatypes/value.hpp"

namespace ombrel::graph::cdc {

using datatypes::Value;
using NamedValues = std::vector<std::pair<std::string, Value>>;

enum class CdcOperation : std::uint8_t { Create = 0, Update = 1, Delete = 2 };
// "create", "update" or "delete".
std::string_view operation_text(CdcOperation operation);

// Equality follows the order of labels and properties, as vectors compare element by element.
struct NodeState {
  std::vector<std::string> labels;
  NamedValues properties;
  Value title;
  friend bool operator==(const NodeState&, const NodeState&) = default;
};
struct EdgeState {
  NamedValues properties;
  friend bool operator==(const EdgeState&, const EdgeState&) = default;
};

struct NodeChange {
  std::string node_type;
  Value id;
  // Absent for a creation, and also for an update whose journal records carried no image.
  std::optional<NodeState> before;
  std::optional<NodeState> after;
  friend bool operator==(const NodeChange&, const NodeChange&) = default;
};
struct RelationshipChange {
  std::string relationship_type;
  std::string src_type;
  Value src_id;
  std::string tgt_type;
  Value tgt_id;
  std::optional<EdgeState> before;
  std::optional<EdgeState> after;
  friend bool operator==(const RelationshipChange&, const RelationshipChange&) = default;
};
using CdcChange = std::variant<NodeChange, RelationshipChange>;

struct CdcEvent {
  CdcChange change;
  // A log numbers from 1, so 0 marks an event not yet numbered.
  std::uint64_t seq = 0;
  CdcOperation operation = CdcOperation::Create;
};

}  // namespace ombrel::graph::cdc
