#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/io/disk/column_type_meta.hpp"
#include "ombrel/graph/storage/interned_key.hpp"
#include "ombrel/graph/storage/mapped/mapped_file.hpp"
#include "ombrel/graph/storage/overflow.hpp"
#include "ombrel/graph/storage/property_storage.hpp"
#include "ombrel/graph/storage/str_field.hpp"

namespace ombrel::graph::storage::mapped {

// Fixed-width cell kinds of the unified column file; String marks a text column.
enum class FixedKind : std::uint8_t { Int64, Float64, UniqueId, Bool, Date, String };
// The kind a region-map type name selects; String for every name that is not fixed-width.
FixedKind fixed_kind_of(std::string_view type_name);

// A byte range of the mapping, checked at open to lie inside it.
struct Region {
  std::uint64_t offset = 0;
  std::uint64_t len = 0;
};

// The read-only column store of one node type over the shared mapping of the unified column
// file. Immutable after open(); any number of threads may read it. Reads never fail.
class MmapColumnStore {
 public:
  struct FixedColumn {
    Region data, nulls;
    FixedKind kind;
  };
  struct StrColumn {
    Region data, offsets, nulls;
  };
  struct ColRef {
    bool is_str;
    std::uint32_t index;
  };

  // Builds the store of `type_name` from its region map. Every region, index and length is
  // checked against the mapping and the row count (and each string column's text and offsets
  // when `validate_strings`), so that no read leaves the mapping; a damaged map is refused
  // with an InvalidData error.
  [[nodiscard]] static std::expected<std::shared_ptr<const MmapColumnStore>, IoError> open(
      std::shared_ptr<const Mapping> file, const io::ColumnTypeMeta& meta, std::string_view type_name,
      bool validate_strings = true);

  std::uint32_t row_count() const { return row_count_; }
  std::optional<datatypes::Value> get(std::uint32_t row, InternedKey key) const;
  std::optional<datatypes::Value> get_id(std::uint32_t row) const;
  std::optional<datatypes::Value> get_title(std::uint32_t row) const;
  StrField id_field(std::uint32_t row) const;
  StrField title_field(std::uint32_t row) const;
  StrField str_field(std::uint32_t row, InternedKey key) const;
  // Row `row`'s overflow blob, borrowed from the mapping; none when absent or malformed.
  std::optional<std::span<const std::uint8_t>> overflow_blob(std::uint32_t row) const;
  // The overflow regions as raw bytes; none without overflow or with empty offsets.
  std::optional<overflow::OverflowBytes> overflow_bytes() const;
  // The property keys with a column, in region-map order.
  std::span<const InternedKey> column_keys() const { return keys_; }
  // Appends the row's non-null column cells (in column order), then its overflow pairs.
  void append_row_properties(std::uint32_t row, std::vector<KeyValue>& out) const;
  // Appends the keys append_row_properties would give, column keys from their null flags.
  void append_row_keys(std::uint32_t row, std::vector<InternedKey>& out) const;

 private:
  friend class MmapColumnStoreBuilder;
  MmapColumnStore() = default;
  std::span<const std::uint8_t> bytes(const Region& region) const;
  bool is_null(const Region& nulls, std::uint32_t row) const;
  std::optional<std::string_view> text(const StrColumn& column, std::uint32_t row) const;
  std::optional<datatypes::Value> fixed_value(const FixedColumn& column, std::uint32_t row) const;
  std::optional<datatypes::Value> column_value(ColRef ref, std::uint32_t row) const;

  std::shared_ptr<const Mapping> file_;
  std::uint32_t row_count_ = 0;
  bool id_is_string_ = false;
  StrColumn id_str_;
  std::optional<FixedColumn> id_fixed_;
  StrColumn title_;
  std::vector<FixedColumn> fixed_cols_;
  std::vector<StrColumn> str_cols_;
  std::unordered_map<InternedKey, ColRef, InternedKeyHash> col_map_;
  std::vector<InternedKey> keys_;
  Region overflow_offsets_, overflow_data_;
  bool has_overflow_ = false;
};

// Checks one string column of the unified column file: regions inside the file, offsets for
// every row, UTF-8 text, monotonic offsets on character boundaries. Fails with InvalidData
// "columns.bin string column '{type}.{column}' is corrupt: {detail} (refusing to load — ...)".
[[nodiscard]] std::expected<void, IoError> validate_str_column(std::span<const std::uint8_t> file,
                                                               std::uint32_t row_count, const io::RegionMeta& data,
                                                               const io::RegionMeta& offsets,
                                                               const io::RegionMeta& nulls,
                                                               std::string_view type_name,
                                                               std::string_view column_name);

}  // namespace ombrel::graph::storage::mapped
