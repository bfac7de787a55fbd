#include "ombrel/graph/storage/property_storage.hpp"

#include <algorithm>

#include "ombrel/datatypes/codec/value_codec.hpp"
#include "ombrel/graph/storage/interner_slots.hpp"

namespace ombrel::graph::storage {

namespace codec = datatypes::codec;

std::optional<std::uint32_t> PropertyStorage::columnar_row() const {
  if (const auto* columnar = std::get_if<Columnar>(&storage_)) return columnar->row;
  return std::nullopt;
}

void PropertyStorage::insert_if_absent(InternedKey key, Value value) {
  if (auto* map = std::get_if<PropertyMap>(&storage_)) map->try_emplace(key, std::move(value));
}

void PropertyStorage::replace_all(std::vector<KeyValue> pairs) {
  auto* map = std::get_if<PropertyMap>(&storage_);
  if (map == nullptr) return;
  map->clear();
  map->reserve(pairs.size());
  for (auto& [key, value] : pairs) map->insert_or_assign(key, std::move(value));
}

std::optional<Value> PropertyStorage::remove(InternedKey key) {
  auto* map = std::get_if<PropertyMap>(&storage_);
  if (map == nullptr) return std::nullopt;
  const auto found = map->find(key);
  if (found == map->end()) return std::nullopt;
  Value value = std::move(found->second);
  map->erase(found);
  return value;
}

std::expected<void, codec::CodecError> encode_properties(codec::Writer& out, const PropertyStorage& properties) {
  const PropertyMap* map = properties.map();
  if (map == nullptr || strip_properties_active()) {
    out.length(0);
    return {};
  }
  // Ascending by key, not in the map's order: that order depends on how the map was filled,
  // and equal maps must encode to equal bytes.
  std::vector<const PropertyMap::value_type*> entries;
  entries.reserve(map->size());
  for (const auto& entry : *map) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  out.length(entries.size());
  for (const auto* entry : entries) {
    if (auto written = encode_key(out, entry->first); !written) return written;
    codec::encode_value(out, entry->second);
  }
  return {};
}

codec::WireResult<PropertyStorage> decode_properties(codec::Reader& in) {
  auto count = in.length();
  if (!count) return std::unexpected(count.error());
  PropertyMap map;
  map.reserve(in.reserve_count(*count, sizeof(KeyValue)));
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto key = decode_key(in);
    if (!key) return std::unexpected(key.error());
    auto value = codec::decode_value(in);
    if (!value) return std::unexpected(value.error());
    map.insert_or_assign(*key, std::move(*value));
  }
  return PropertyStorage(std::move(map));
}

}  // namespace ombrel::graph::storage
