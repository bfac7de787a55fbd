/*
 * Turns the region map of one node type into a read-only column store, and can also check a single
 * string column on its own. Bounds and sizes of a column's regions are checked before its bytes
 * are examined, and the first fault ends the work with an error that names the column. The builder
 * fills the store in steps: ids, title, property columns, then overflow. The store's reads rely on
 * these bounds, so a check dropped here can let a read leave the mapping.
 */
#include <fmt/format.h>

#include <limits>
#include <string>

#include "ombrel/graph/storage/detail/le_bytes.hpp"
#include "ombrel/graph/storage/detail/utf8_scan.hpp"
#include "ombrel/graph/storage/mapped/mmap_column_store.hpp"

namespace ombrel::graph::storage::mapped {
namespace {

using storage::detail::read_le;

constexpr const char* kRefusal = "(refusing to load — rebuild the graph or restore the file from backup)";

IoError corrupt_string(std::string_view type_name, std::string_view column, std::string_view detail) {
  return io::io_error(io::IoKind::InvalidData, fmt::format("columns.bin string column '{}.{}' is corrupt: {} {}",
                                                           type_name, column, detail, kRefusal));
}

IoError corrupt_column(std::string_view type_name, std::string_view column, std::string_view detail) {
  return io::io_error(io::IoKind::InvalidData,
                      fmt::format("columns.bin column '{}.{}' is corrupt: {} {}", type_name, column, detail, kRefusal));
}

// The detail text when `region` does not lie inside a file of `file_size` bytes.
std::optional<std::string> region_fault(const io::RegionMeta& region, std::uint64_t file_size, std::string_view name) {
  // Tested before the sum is formed: an offset of 2^64 - 1 with length 2 would wrap to 1 and pass
  // the size test below.
  if (region.offset > std::numeric_limits<std::uint64_t>::max() - region.len) {
    return fmt::format("{} region overflows usize", name);
  }
  if (region.offset + region.len > file_size) return fmt::format("{} region extends past the file", name);
  return std::nullopt;
}

// Looks only at the region map and reads no file bytes. It must pass before str_content_fault,
// which reads the text and offsets without checking their bounds.
std::optional<std::string> str_structure_fault(std::uint64_t file_size, std::uint32_t row_count,
                                               const io::RegionMeta& data, const io::RegionMeta& offsets,
                                               const io::RegionMeta& nulls) {
  // Three empty regions mean the column is absent, which is valid for any row count.
  if (data.len == 0 && offsets.len == 0 && nulls.len == 0) return std::nullopt;
  const std::pair<const io::RegionMeta*, const char*> regions[] = {{&data, "data"}, {&offsets, "offsets"}, {&nulls, "nulls"}};
  for (const auto& [region, name] : regions) {
    if (auto fault = region_fault(*region, file_size, name)) return fault;
  }
  // Each row has one 8-byte end offset and there is no leading zero entry, so 3 rows need 24
  // bytes. The product is taken in 64 bits because a 32-bit row count times 8 could wrap.
  if (offsets.len < std::uint64_t(row_count) * 8) return "offsets region too small for the row count";
  // An empty nulls region is accepted; MmapColumnStore::is_null then reports every row as null.
  if (nulls.len != 0 && nulls.len < row_count) return "nulls region too small for the row count";
  return std::nullopt;
}

// Expects regions that str_structure_fault has accepted and a column that is not absent. End
// offsets 3, 3, 7 are valid and give rows of 3, 0 and 4 bytes; 3, 2 fails at row 1.
std::optional<std::string> str_content_fault(std::span<const std::uint8_t> file, std::uint32_t row_count,
                                             const io::RegionMeta& data, const io::RegionMeta& offsets) {
  const std::uint8_t* text = file.data() + data.offset;
  // The whole text is checked once, so each row only needs its boundaries checked to be valid
  // UTF-8 by itself.
  if (auto fault = storage::detail::utf8_fault({text, data.len})) return fmt::format("invalid UTF-8: {}", *fault);
  std::uint64_t previous = 0;
  for (std::uint32_t r = 0; r < row_count; ++r) {
    const std::uint64_t end = read_le<std::uint64_t>(file.data() + offsets.offset + 8 * std::size_t(r));
    if (end < previous || end > data.len) return fmt::format("non-monotonic or out-of-range offset at row {}", r);
    // A byte of the form 10xxxxxx continues a character. For the two bytes C3 A9, an offset of 1
    // lands on A9, and A9 & C0 is 80, so it is refused. An end equal to data.len is left out
    // because text[end] would lie past the text.
    if (end != 0 && end != data.len && (text[end] & 0xC0) == 0x80) {
      return fmt::format("offset at row {} splits a UTF-8 code point", r);
    }
    previous = end;
  }
  return std::nullopt;
}

Region region(const io::RegionMeta& meta) { return Region{meta.offset, meta.len}; }

}  // namespace

std::expected<void, IoError> validate_str_column(std::span<const std::uint8_t> file, std::uint32_t row_count,
                                                 const io::RegionMeta& data, const io::RegionMeta& offsets,
                                                 const io::RegionMeta& nulls, std::string_view type_name,
                                                 std::string_view column_name) {
  // str_structure_fault also accepts an absent column, so without this return the content check
  // would read offsets from an empty region.
  if (data.len == 0 && offsets.len == 0 && nulls.len == 0) return {};
  auto fault = str_structure_fault(file.size(), row_count, data, offsets, nulls);
  if (!fault) fault = str_content_fault(file, row_count, data, offsets);
  if (fault) return std::unexpected(corrupt_string(type_name, column_name, *fault));
  return {};
}

// Builds a store from a region map, refusing any region, index or length that a read could
// take outside the mapping.
class MmapColumnStoreBuilder {
 public:
  // The builder keeps a reference to the region map and a view of the type name, so both must
  // outlive it; open() uses it within one expression.
  MmapColumnStoreBuilder(std::shared_ptr<const Mapping> file, const io::ColumnTypeMeta& meta, std::string_view type_name,
                         bool validate_strings)
      : meta_(meta), type_name_(type_name), validate_strings_(validate_strings) {
    store_.file_ = std::move(file);
    store_.row_count_ = meta.row_count;
  }

  // Can be called once per builder, since the finished store is moved out. A failing step returns
  // before that, so a partly filled store never reaches the caller.
  std::expected<std::shared_ptr<const MmapColumnStore>, IoError> build() {
    if (auto ok = build_ids(); !ok) return std::unexpected(ok.error());
    if (auto ok = string_column(meta_.title_data, meta_.title_offsets, meta_.title_nulls, "__title__"); !ok) {
      return std::unexpected(ok.error());
    } else {
      store_.title_ = *ok;
    }
    if (auto ok = build_properties(); !ok) return std::unexpected(ok.error());
    if (auto ok = build_overflow(); !ok) return std::unexpected(ok.error());
    return std::make_shared<const MmapColumnStore>(std::move(store_));
  }

 private:
  std::span<const std::uint8_t> file() const { return {store_.file_->data(), store_.file_->size()}; }

  std::expected<MmapColumnStore::StrColumn, IoError> string_column(const io::RegionMeta& data, const io::RegionMeta& offsets,
                                                                   const io::RegionMeta& nulls, std::string_view name) {
    auto fault = str_structure_fault(file().size(), meta_.row_count, data, offsets, nulls);
    const bool present = data.len != 0 || offsets.len != 0 || nulls.len != 0;
    // With validation off, only bounds and sizes are checked here, and MmapColumnStore::text
    // checks each row's offsets as it reads them.
    if (!fault && present && validate_strings_) fault = str_content_fault(file(), meta_.row_count, data, offsets);
    if (fault) return std::unexpected(corrupt_string(type_name_, name, *fault));
    return MmapColumnStore::StrColumn{region(data), region(offsets), region(nulls)};
  }

  std::expected<MmapColumnStore::FixedColumn, IoError> fixed_column(const io::RegionMeta& data, const io::RegionMeta& nulls,
                                                                    FixedKind kind, std::string_view name) {
    // Cell widths in bytes, indexed by FixedKind, so the order must follow the enum. String has no
    // width and is refused before the table is used.
    static constexpr std::uint64_t kWidths[] = {8, 8, 4, 1, 4, 0};
    std::optional<std::string> fault;
    if (kind == FixedKind::String) fault = "a text type name on a fixed-width column";
    if (!fault) fault = region_fault(data, file().size(), "data");
    if (!fault) fault = region_fault(nulls, file().size(), "nulls");
    const std::uint64_t rows = meta_.row_count;
    if (!fault && nulls.len != 0 && nulls.len < rows) fault = "nulls region too small for the row count";
    // Without null flags every row reads as null and the data is never touched, so its size
    // matters only when flags exist. Ten Date rows then need 40 bytes.
    if (!fault && nulls.len != 0 && data.len < rows * kWidths[static_cast<int>(kind)]) {
      fault = "data region too small for the row count";
    }
    if (fault) return std::unexpected(corrupt_column(type_name_, name, *fault));
    return MmapColumnStore::FixedColumn{region(data), region(nulls), kind};
  }

  std::expected<void, IoError> build_ids() {
    store_.id_is_string_ = meta_.id_is_string;
    if (meta_.id_is_string) {
      auto column = string_column(meta_.id_str_data, meta_.id_str_offsets, meta_.id_nulls, "__id__");
      if (!column) return std::unexpected(column.error());
      store_.id_str_ = *column;
      return {};
    }
    // The region map gives no kind for fixed-width ids, so the data length decides: 5 rows with 40
    // bytes are Int64, while any other length is taken as UniqueId. If null flags exist,
    // fixed_column then refuses fewer than 20 bytes for those 5 rows.
    const bool int64_ids = meta_.row_count != 0 && meta_.id_data.len == std::uint64_t(meta_.row_count) * 8;
    auto column = fixed_column(meta_.id_data, meta_.id_nulls, int64_ids ? FixedKind::Int64 : FixedKind::UniqueId, "__id__");
    if (!column) return std::unexpected(column.error());
    store_.id_fixed_ = *column;
    return {};
  }

  std::expected<void, IoError> build_properties() {
    // Columns are stored in region-map order because col_map entries refer to them by position.
    // Errors name them by that position too, as in fixed_col[2].
    for (std::size_t i = 0; i < meta_.fixed_cols.size(); ++i) {
      const auto& col = meta_.fixed_cols[i];
      auto column = fixed_column(col.data, col.nulls, fixed_kind_of(col.col_type_str), fmt::format("fixed_col[{}]", i));
      if (!column) return std::unexpected(column.error());
      store_.fixed_cols_.push_back(*column);
    }
    for (std::size_t i = 0; i < meta_.str_cols.size(); ++i) {
      const auto& col = meta_.str_cols[i];
      auto column = string_column(col.data, col.offsets, col.nulls, fmt::format("str_col[{}]", i));
      if (!column) return std::unexpected(column.error());
      store_.str_cols_.push_back(*column);
    }
    for (std::size_t i = 0; i < meta_.col_map.size(); ++i) {
      const auto& entry = meta_.col_map[i];
      // The entry's type name selects the table its index counts in. A name that is not
      // fixed-width selects the string columns.
      const bool is_str = fixed_kind_of(entry.col_type_str) == FixedKind::String;
      const std::size_t limit = is_str ? store_.str_cols_.size() : store_.fixed_cols_.size();
      // Both tables must be complete by now, since their sizes are the limits. Later reads index
      // them without a check.
      if (entry.idx >= limit) {
        return std::unexpected(corrupt_column(type_name_, fmt::format("col_map[{}]", i),
                                              fmt::format("column index {} is not below {}", entry.idx, limit)));
      }
      const InternedKey key{entry.key_u64};
      // When a key occurs twice, the later entry replaces the column but the key is listed once,
      // at its first position. This keeps keys_ free of duplicates and matched to col_map_.
      if (store_.col_map_.insert_or_assign(key, MmapColumnStore::ColRef{is_str, static_cast<std::uint32_t>(entry.idx)}).second) {
        store_.keys_.push_back(key);
      }
    }
    return {};
  }

  // Only the bounds of the two regions are checked here. Whether the offsets cover every row is
  // tested on each read in overflow_blob, so a short offsets table does not stop the store from
  // opening.
  std::expected<void, IoError> build_overflow() {
    store_.has_overflow_ = meta_.has_overflow;
    if (!meta_.has_overflow) return {};
    auto fault = region_fault(meta_.overflow_offsets, file().size(), "overflow offsets");
    if (!fault) fault = region_fault(meta_.overflow_data, file().size(), "overflow data");
    if (fault) return std::unexpected(corrupt_column(type_name_, "__overflow__", *fault));
    store_.overflow_offsets_ = region(meta_.overflow_offsets);
    store_.overflow_data_ = region(meta_.overflow_data);
    return {};
  }

  const io::ColumnTypeMeta& meta_;
  std::string_view type_name_;
  bool validate_strings_;
  MmapColumnStore store_;
};

std::expected<std::shared_ptr<const MmapColumnStore>, IoError> MmapColumnStore::open(
    std::shared_ptr<const Mapping> file, const io::ColumnTypeMeta& meta, std::string_view type_name,
    bool validate_strings) {
  return MmapColumnStoreBuilder(std::move(file), meta, type_name, validate_strings).build();
}

}  // namespace ombrel::graph::storage::mapped
