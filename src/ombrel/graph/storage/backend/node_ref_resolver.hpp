#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "ombrel/datatypes/value.hpp"

// The replacement of node references by the referenced nodes' titles, so that no reference
// leaves the engine in a result and stored values hold titles. Every descent into a nested
// value runs on a guarded stack: a value nested arbitrarily deep cannot exhaust the stack.
namespace ombrel::graph::storage::backend {

class GraphBackend;

// True when the value is a node reference or holds one in a list element, a map value, or a
// property of a node, relationship or path value. Labels, ids, types and endpoints are not
// inspected. Stops at the first reference found.
bool property_value_needs_snapshot(const datatypes::Value& value);

// Replaces, in place, every value of `rows` that holds a node reference, inside one query scope
// of `storage`. Values without references are left exactly as they are. Never fails.
void resolve_noderefs(const GraphBackend& storage,
                      std::vector<std::vector<datatypes::Value>>& rows);

// The same for one value, before a write clause stores it.
void snapshot_property_values(const GraphBackend& storage, datatypes::Value& value);

// Replaces the node references inside values by the referenced nodes' titles, read from one
// storage. One per call, never shared between threads; borrows the storage, which the caller
// keeps in a query scope while it resolves.
class Resolver {
 public:
  explicit Resolver(const GraphBackend& storage) : storage_(storage) {}

  // `value` with every node reference replaced by the referenced node's resolved title; none
  // when it holds no reference (the caller keeps its value). A List stays a List and a Map a
  // Map; shared lists and maps are copied only from their first changed entry, and only the
  // changed entries differ.
  std::optional<datatypes::Value> value(const datatypes::Value& value);

  // What replaces a reference to `node`: its title (the record's, else its type's column
  // store's), itself resolved; Null for a missing node and for a node whose title is being
  // resolved already (a reference cycle).
  datatypes::Value title(std::uint32_t node);

  // A new map when some entry's value holds a reference; none otherwise. `map` itself is never
  // written.
  std::optional<datatypes::PropMap> properties(const datatypes::PropMap& map);

 private:
  std::optional<datatypes::Value> container(const datatypes::Value& value);
  std::optional<datatypes::Value> list(const datatypes::Value& value);
  std::optional<datatypes::Value> path(const datatypes::PathValue& path);

  const GraphBackend& storage_;
  std::vector<std::uint32_t> path_;  // the nodes whose titles are being resolved, outermost first
};

}  // namespace ombrel::graph::storage::backend
