#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/storage/interned_key.hpp"
#include "ombrel/graph/storage/property_storage.hpp"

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
};

}  // namespace ombrel::graph::dir_graph
