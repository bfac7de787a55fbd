#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "ombrel/datatypes/membership.hpp"
#include "ombrel/graph/schema/type_id_index.hpp"
#include "ombrel/graph/storage/disk/index_files.hpp"
#include "ombrel/graph/storage/string_interner.hpp"

namespace ombrel::graph::storage {
class IdIndexStore;
}

namespace ombrel::graph::storage::disk {

using schema::TypeIdIndex;
using schema::Value;

// "id_indices.bin": a disk graph's id maps. A 32-byte header ("OMBIIDXR", version 2, entry
// count n, directory offset 32, data start 32 + 48n), n directory entries of 48 bytes (type
// key, variant, count, payload offset and length) in ascending key order, then the payloads
// back to back: an integer block is its ascending u32 keys then their u32 nodes, a general
// block the compact codec's map from id value to node. All integers little-endian.
inline constexpr const char* kIdIndexFile = "id_indices.bin";

// The loaded file: mapped read-only and validated once. Integer blocks are searched in the
// mapping; general blocks are decoded at load and kept in a cache. Shared by the id index
// store and every copy of it.
class IdIndexBase {
 public:
  static constexpr std::uint8_t kInteger = 0;
  static constexpr std::uint8_t kGeneral = 1;
  struct Entry {
    std::uint64_t offset = 0;
    std::uint64_t len = 0;
    std::uint32_t count = 0;
    std::uint8_t variant = kInteger;
  };
  using Directory = std::unordered_map<std::string, Entry, datatypes::TextHash, std::equal_to<>>;
  using GeneralMap = TypeIdIndex::GeneralMap;
  using GeneralCache =
      std::unordered_map<std::string, std::shared_ptr<const GeneralMap>, datatypes::TextHash, std::equal_to<>>;

  // The validated base of `dir`/id_indices.bin; nullptr when there is no file, it is shorter
  // than the header or carries another magic. Directory entries of types unknown to the
  // interner and without ids are skipped.
  [[nodiscard]] static std::expected<std::shared_ptr<const IdIndexBase>, IoError> load_from(
      const std::filesystem::path& dir, const StringInterner& interner);

  IdIndexBase(std::shared_ptr<const ReadOnlyMapping> mapping, Directory directory, GeneralCache cache)
      : mapping_(std::move(mapping)), directory_(std::move(directory)), general_cache_(std::move(cache)) {}

  const Entry* entry(std::string_view type) const;
  const Directory& directory() const { return directory_; }
  // The node of `id`; UniqueId, Int64 and integral Float64 ids stand for one another.
  std::optional<std::uint32_t> lookup(std::string_view type, const Value& id) const;
  // The node of exactly `id` (an integer block answers only UniqueId ids); none when the type
  // has no block.
  std::optional<std::uint32_t> lookup_exact(std::string_view type, const Value& id) const;
  // The decoded map of a general block, decoded again when the cache lacks it; none when
  // the payload cannot be decoded.
  std::shared_ptr<const GeneralMap> general_map(std::string_view type, const Entry& entry) const;
  // An owned index of every id of the type's block; none when the type has no usable block.
  std::optional<TypeIdIndex> materialize(std::string_view type) const;

 private:
  // The payload of `entry`, none when it lies outside the mapping.
  std::optional<std::span<const std::uint8_t>> payload(const Entry& entry) const;
  std::optional<std::uint32_t> search_integer(const Entry& entry, std::uint32_t key) const;

  std::shared_ptr<const ReadOnlyMapping> mapping_;
  Directory directory_;
  mutable std::shared_mutex cache_mutex_;
  mutable GeneralCache general_cache_;  // guarded by cache_mutex_
};

// Writes `dir`/id_indices.bin from the store (creating or truncating it in place; the caller
// points it only at a directory no live base maps). Refuses, before writing, a type with ids
// whose name the interner does not hold.
[[nodiscard]] std::expected<void, std::string> write_id_indices_bin(const std::filesystem::path& dir,
                                                                    const IdIndexStore& store,
                                                                    const StringInterner& interner);

// "invalid id_indices.bin: {reason}".
IoError invalid_id_index(std::string_view reason);
// The refusal of the retired version-1 file.
IoError pre_014_format_error();

}  // namespace ombrel::graph::storage::disk
