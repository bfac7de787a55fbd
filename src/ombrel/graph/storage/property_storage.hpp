#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <unordered_map>
#include <utility>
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
//
// One word, so that a node slot fits one cache line and scans over node records stream
// half the memory: a tagged columnar row, or the node's own map (allocated on first entry).
class PropertyStorage {
 public:
  struct Columnar {
    std::uint32_t row = 0;
  };

  PropertyStorage() = default;
  explicit PropertyStorage(PropertyMap map);
  explicit PropertyStorage(Columnar columnar) : word_((std::uintptr_t{columnar.row} << 1) | kColumnarTag) {}
  PropertyStorage(const PropertyStorage& other);
  PropertyStorage& operator=(const PropertyStorage& other);
  PropertyStorage(PropertyStorage&& other) noexcept : word_(std::exchange(other.word_, 0)) {}
  PropertyStorage& operator=(PropertyStorage&& other) noexcept;
  ~PropertyStorage();

  // The node's own map; nullptr for a columnar node.
  const PropertyMap* map() const;
  // The node's row; none for a node that owns its map.
  std::optional<std::uint32_t> columnar_row() const {
    if ((word_ & kColumnarTag) == 0) return std::nullopt;
    return static_cast<std::uint32_t>(word_ >> 1);
  }

  // Map: inserts unless the key is present (the stored value is kept). Columnar: no effect.
  void insert_if_absent(InternedKey key, Value value);
  // Map: replaces every entry by `pairs` (a later duplicate key wins). Columnar: no effect.
  void replace_all(std::vector<KeyValue> pairs);
  // Map: removes the entry and gives its value. Columnar: none.
  std::optional<Value> remove(InternedKey key);

 private:
  static constexpr std::uintptr_t kColumnarTag = 1;  // maps are aligned, so a pointer never has it
  static_assert(sizeof(std::uintptr_t) >= 8, "a row and its tag need 33 bits");

  // The own map, or nullptr for a columnar node or an own map not yet allocated.
  PropertyMap* own_map() const;
  // The own map, allocated if needed; nullptr for a columnar node.
  PropertyMap* own_map_for_change();

  std::uintptr_t word_ = 0;  // zero: an own map with no entries yet
};

// Writes the properties of a node record as a codec map of names to values, ascending by key;
// a columnar node, or any node while properties are stripped, as the empty map (the byte 0).
[[nodiscard]] std::expected<void, datatypes::codec::CodecError> encode_properties(
    datatypes::codec::Writer& out, const PropertyStorage& properties);
// Reads a codec map of names to values into a Map storage; a later duplicate key wins.
datatypes::codec::WireResult<PropertyStorage> decode_properties(datatypes::codec::Reader& in);

}  // namespace ombrel::graph::storage
