#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <utility>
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

// An edge's property pairs in insertion order, in one block of exactly their number behind
// one word (zero while empty): an edge without properties costs eight bytes and one with a few
// pairs one allocation of their size, where a list of its own would take two and spare room.
// Copies are deep.
class EdgeProperties {
 public:
  EdgeProperties() = default;
  explicit EdgeProperties(std::vector<KeyValue> pairs) : EdgeProperties(std::span<KeyValue>(pairs)) {}
  // The pairs of `pairs`, moved from them.
  explicit EdgeProperties(std::span<KeyValue> pairs);
  EdgeProperties(const EdgeProperties& other);
  EdgeProperties& operator=(const EdgeProperties& other);
  EdgeProperties(EdgeProperties&& other) noexcept : word_(std::exchange(other.word_, 0)) {}
  EdgeProperties& operator=(EdgeProperties&& other) noexcept;
  ~EdgeProperties() { release(); }

  std::span<const KeyValue> pairs() const;
  bool empty() const { return word_ == 0; }
  // Hands the pairs to `change` as a list to edit, then keeps what it leaves (a list left
  // empty frees the block). Should `change` throw, the pairs are kept as it left them.
  template <class Change>
  void edit(Change&& change) {
    std::vector<KeyValue> list = take();
    try {
      change(list);
    } catch (...) {
      *this = EdgeProperties(std::move(list));
      throw;
    }
    *this = EdgeProperties(std::move(list));
  }
  friend bool operator==(const EdgeProperties& a, const EdgeProperties& b);

 private:
  // The pairs moved out into a list, leaving this empty.
  std::vector<KeyValue> take();
  void release() noexcept;

  // The block's address; a count of up to 15 pairs sits in its low bits (blocks are aligned to
  // 16), and a block of more begins with its count.
  std::uintptr_t word_ = 0;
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
