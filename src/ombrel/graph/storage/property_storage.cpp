/*
 * Keeps a node's properties behind one tagged word and converts them to codec bytes and back.
 * Insert, replace and remove test the tag first, so a columnar storage passes through them
 * unchanged; otherwise they work on a heap map that this storage alone owns. Encoding reads
 * through `map()`, while decoding fills a plain map and wraps it in a storage once the whole input
 * has been read.
 */
#include "ombrel/graph/storage/property_storage.hpp"

#include <algorithm>

#include "ombrel/datatypes/codec/value_codec.hpp"
#include "ombrel/graph/storage/interner_slots.hpp"

namespace ombrel::graph::storage {

namespace codec = datatypes::codec;

namespace {

const PropertyMap& empty_map() {
  static const PropertyMap kEmpty;
  return kEmpty;
}

std::uintptr_t word_of(PropertyMap* map) { return reinterpret_cast<std::uintptr_t>(map); }

}  // namespace

PropertyStorage::PropertyStorage(PropertyMap map) {
  if (!map.empty()) word_ = word_of(new PropertyMap(std::move(map)));
}

// The copied word is enough for a columnar row or for zero. An allocated map is cloned, since two
// storages holding one pointer would both delete it.
PropertyStorage::PropertyStorage(const PropertyStorage& other) : word_(other.word_) {
  if (const PropertyMap* map = other.own_map()) word_ = word_of(new PropertyMap(*map));
}

// The copy is finished before the old map is deleted, so an allocation that throws leaves this
// storage as it was.
PropertyStorage& PropertyStorage::operator=(const PropertyStorage& other) {
  if (this != &other) *this = PropertyStorage(other);
  return *this;
}

PropertyStorage& PropertyStorage::operator=(PropertyStorage&& other) noexcept {
  if (this != &other) {
    delete own_map();
    // Zeroing the source hands over ownership; a moved-from columnar storage thereby becomes an
    // empty own map.
    word_ = std::exchange(other.word_, 0);
  }
  return *this;
}

PropertyStorage::~PropertyStorage() { delete own_map(); }

PropertyMap* PropertyStorage::own_map() const {
  if ((word_ & kColumnarTag) != 0) return nullptr;
  return reinterpret_cast<PropertyMap*>(word_);
}

PropertyMap* PropertyStorage::own_map_for_change() {
  if ((word_ & kColumnarTag) != 0) return nullptr;
  if (word_ == 0) word_ = word_of(new PropertyMap());
  return own_map();
}

const PropertyMap* PropertyStorage::map() const {
  if ((word_ & kColumnarTag) != 0) return nullptr;
  const PropertyMap* map = own_map();
  return map != nullptr ? map : &empty_map();
}

void PropertyStorage::insert_if_absent(InternedKey key, Value value) {
  if (auto* map = own_map_for_change()) map->try_emplace(key, std::move(value));
}

void PropertyStorage::replace_all(std::vector<KeyValue> pairs) {
  if (columnar_row()) return;
  if (pairs.empty()) {
    *this = PropertyStorage();
    return;
  }
  PropertyMap* map = own_map_for_change();
  map->clear();
  map->reserve(pairs.size());
  for (auto& [key, value] : pairs) map->insert_or_assign(key, std::move(value));
}

std::optional<Value> PropertyStorage::remove(InternedKey key) {
  PropertyMap* map = own_map();
  if (map == nullptr) return std::nullopt;
  const auto found = map->find(key);
  if (found == map->end()) return std::nullopt;
  // Moved out first, because the erase destroys the stored value. Removing the last entry leaves
  // an allocated, empty map.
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
    // When a key fails, the count and any earlier entries have already gone to `out`, so its
    // content is then incomplete.
    if (auto written = encode_key(out, entry->first); !written) return written;
    codec::encode_value(out, entry->second);
  }
  return {};
}

codec::WireResult<PropertyStorage> decode_properties(codec::Reader& in) {
  auto count = in.length();
  if (!count) return std::unexpected(count.error());
  if (*count == 0) return PropertyStorage();
  PropertyMap map;
  map.reserve(in.reserve_count(*count, sizeof(KeyValue)));
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto key = decode_key(in);
    if (!key) return std::unexpected(key.error());
    auto value = codec::decode_value(in);
    if (!value) return std::unexpected(value.error());
    // Repeated keys make the map smaller than `count`: keys a, b, a give two entries, with the
    // third value under a.
    map.insert_or_assign(*key, std::move(*value));
  }
  return PropertyStorage(std::move(map));
}

}  // namespace ombrel::graph::storage
