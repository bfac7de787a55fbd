#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "ombrel/datatypes/interner_collision.hpp"
#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/storage/interned_key.hpp"
#include "ombrel/graph/storage/property_storage.hpp"

namespace ombrel::graph::storage {
class StringInterner;  // used by reference only
}  // namespace ombrel::graph::storage

namespace ombrel::graph::dir_graph {

using datatypes::Value;
using storage::InternedKey;
using storage::KeyValue;
using storage::PropertyStorage;

// A node record. A Null id or title of a columnar node means the value lives in the type's
// column store.
struct NodeData {
  Value id;
  Value title;
  InternedKey node_type;
  PropertyStorage properties;
};

// An edge's property pairs in insertion order. Held behind one pointer (null while empty) so
// that an edge without properties costs eight bytes; copies are deep.
class EdgeProperties {
 public:
  EdgeProperties() = default;
  explicit EdgeProperties(std::vector<KeyValue> pairs);
  EdgeProperties(const EdgeProperties& other);
  EdgeProperties& operator=(const EdgeProperties& other);
  EdgeProperties(EdgeProperties&&) noexcept = default;
  EdgeProperties& operator=(EdgeProperties&&) noexcept = default;

  std::span<const KeyValue> pairs() const;
  bool empty() const { return pairs_ == nullptr || pairs_->empty(); }
  // The pairs for change; allocates the list on first use.
  std::vector<KeyValue>& mut();
  friend bool operator==(const EdgeProperties& a, const EdgeProperties& b);

 private:
  std::unique_ptr<std::vector<KeyValue>> pairs_;
};

// An edge record: its connection type and its property pairs.
struct EdgeData {
  InternedKey conn_type;
  EdgeProperties properties;

  // The record of a relationship created from names: registers the connection type name and
  // each property name with `interner` and keys the properties by their names' keys, in the
  // map's order. A name whose key the interner holds for another name refuses the whole edge
  // with that collision, and then nothing is registered.
  [[nodiscard]] static std::expected<EdgeData, datatypes::InternerCollision> create(
      std::string_view conn_type, datatypes::PropMap properties, storage::StringInterner& interner);
};

}  // namespace ombrel::graph::dir_graph
