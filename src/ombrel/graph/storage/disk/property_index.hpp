#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrel/graph/storage/disk/index_files.hpp"
#include "ombrel/graph/storage/mapped/mmap_bytes.hpp"

namespace ombrel::graph::storage::disk {

// Which index a bundle holds: the nodes of one type (typed) or of every type (global).
struct IndexIdentity {
  enum class Kind : std::uint8_t { Typed = 0, Global = 1 };
  Kind kind = Kind::Typed;
  std::string_view node_type;  // empty for a global index
  std::string_view property;

  static IndexIdentity typed(std::string_view node_type, std::string_view property) {
    return {Kind::Typed, node_type, property};
  }
  static IndexIdentity global(std::string_view property) { return {Kind::Global, {}, property}; }
};

// The four files of one bundle, in this order.
struct BundlePaths {
  std::filesystem::path meta;
  std::filesystem::path keys;
  std::filesystem::path offsets;
  std::filesystem::path ids;
};

// A decoded version-2 meta file.
struct V2Meta {
  std::string node_type;  // empty for a global index
  std::string property;
  std::uint64_t entry_count = 0;
  std::uint64_t key_bytes = 0;
  std::uint8_t kind = 0;
};

// (key, node index) pairs a bundle is built from.
using IndexEntries = std::vector<std::pair<std::string, std::uint32_t>>;

// A persistent index from string values to node indices: a bundle of a meta file (version 2:
// "OMPIDX2\0", kind, sizes and identity; legacy: the two sizes only), the keys concatenated,
// count + 1 u64 offsets cutting them, and one u32 node per entry. Entries are strictly
// ascending by (key bytes, node). Opened bundles are validated in full, mapped, and never
// change; share them freely between threads.
class PropertyIndex {
 public:
  // Writes the bundle (the meta file deleted first and written last, so a half-written
  // bundle reads as absent) and gives it opened.
  [[nodiscard]] static std::expected<PropertyIndex, IoError> build_at(const BundlePaths& paths, IndexEntries entries,
                                                                      IndexIdentity identity);
  // None when a member is missing. With an identity the version-2 rules apply; without one
  // the legacy rules (data files at least as long as the meta file says).
  [[nodiscard]] static std::expected<std::optional<PropertyIndex>, IoError> open_at(
      const BundlePaths& paths, std::optional<IndexIdentity> expected);

  std::uint64_t len() const { return count_; }
  std::string_view key_at(std::uint64_t i) const;
  std::uint32_t node_at(std::uint64_t i) const;
  // Nodes whose key equals `value`, ascending.
  std::vector<std::uint32_t> lookup_eq_str(std::string_view value) const;
  // Nodes whose key starts with `prefix`, in entry order.
  std::vector<std::uint32_t> lookup_prefix_str(std::string_view prefix) const;

 private:
  PropertyIndex(mapped::MmapBytes keys, mapped::MmapBytes offsets, mapped::MmapBytes ids, std::uint64_t count)
      : keys_(std::move(keys)), offsets_(std::move(offsets)), ids_(std::move(ids)), count_(count) {}
  std::uint64_t lower_bound(std::string_view probe) const;

  mapped::MmapBytes keys_;
  mapped::MmapBytes offsets_;
  mapped::MmapBytes ids_;
  std::uint64_t count_;
};

[[nodiscard]] std::expected<V2Meta, IoError> read_v2_meta(const std::filesystem::path& path);
[[nodiscard]] std::expected<void, IoError> validate_meta_identity(const V2Meta& meta, IndexIdentity identity);
// "invalid property index: {reason}".
IoError invalid_property_index(std::string_view reason);

}  // namespace ombrel::graph::storage::disk
