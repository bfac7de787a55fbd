#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "ombrel/datatypes/codec/codec_error.hpp"
#include "ombrel/datatypes/codec/reader.hpp"
#include "ombrel/datatypes/codec/writer.hpp"
#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/storage/interned_key.hpp"

namespace ombrel::graph::storage {

using datatypes::Value;
using PropertyMap = std::unordered_map<InternedKey, Value, InternedKeyHash>;
using KeyValue = std::pair<InternedKey, Value>;

// Where a node's properties are: in its own map, or in row `row` of its type's column store
// (which the storage owns). Changed only through exclusive access to the node record.
class PropertyStorage {
 public:
  struct Columnar {
    std::uint32_t row = 0;
  };

  PropertyStorage() : storage_(PropertyMap{}) {}
  explicit PropertyStorage(PropertyMap map) : storage_(std::move(map)) {}
  explicit PropertyStorage(Columnar columnar) : storage_(columnar) {}

  // The node's own map; nullptr for a columnar node.
  const PropertyMap* map() const { return std::get_if<PropertyMap>(&storage_); }
  // The node's row; none for a node that owns its map.
  std::optional<std::uint32_t> columnar_row() const;

  // Map: inserts unless the key is present (the stored value is kept). Columnar: no effect.
  void insert_if_absent(InternedKey key, Value value);
  // Map: replaces every entry by `pairs` (a later duplicate key wins). Columnar: no effect.
  void replace_all(std::vector<KeyValue> pairs);
  // Map: removes the entry and gives its value. Columnar: none.
  std::optional<Value> remove(InternedKey key);

 private:
  std::variant<PropertyMap, Columnar> storage_;
};

// Writes the properties of a node record as a codec map of names to values, ascending by key;
// a columnar node, or any node while properties are stripped, as the empty map (the byte 0).
[[nodiscard]] std::expected<void, datatypes::codec::CodecError> encode_properties(
    datatypes::codec::Writer& out, const PropertyStorage& properties);
// Reads a codec map of names to values into a Map storage; a later duplicate key wins.
datatypes::codec::WireResult<PropertyStorage> decode_properties(datatypes::codec::Reader& in);

}  // namespace ombrel::graph::storage
