#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "ombrel/datatypes/value.hpp"

namespace ombrel::graph::storage::backend {
class GraphBackend;
}  // namespace ombrel::graph::storage::backend

namespace ombrel::graph::languages::cypher::executor {

// True when the value is a node reference or holds one in a list element, a map value, or a
// property of a node, relationship or path value. Labels, ids, types and endpoints are not
// inspected.
bool property_value_needs_snapshot(const datatypes::Value& value);

// Replaces the node references inside values by snapshots of the referenced nodes' titles,
// read from one storage. Use it under the storage's query scope.
class Resolver {
 public:
  // Nesting deeper than this (containers and titles that refer on) resolves to Null.
  static constexpr std::size_t kMaxDepth = 256;

  explicit Resolver(const storage::backend::GraphBackend& storage) : storage_(storage) {}

  // A copy of `value` with every node reference replaced by the referenced node's title, itself
  // resolved; a missing node, or one already being resolved (a cycle), gives Null. A List
  // stays a List and a Map a Map. None when the value holds no node reference.
  std::optional<datatypes::Value> value(const datatypes::Value& value);

 private:
  datatypes::Value resolved(const datatypes::Value& value, std::size_t depth);
  datatypes::Value title_of(std::uint32_t node, std::size_t depth);
  datatypes::PropMap resolved_map(const datatypes::PropMap& map, std::size_t depth);

  const storage::backend::GraphBackend& storage_;
  std::vector<std::uint32_t> path_;  // the nodes whose titles are being resolved, outermost first
};

}  // namespace ombrel::graph::languages::cypher::executor
