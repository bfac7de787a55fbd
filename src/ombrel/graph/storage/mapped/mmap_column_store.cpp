/*
 * Reads the cells of one node type straight from the mapped column file. A property lookup finds
 * the key's column, tests the row's null flag and decodes the cell; a key without a column, or
 * with a null cell, is looked up in the row's overflow blob instead. The text and blob helpers
 * return views into the mapping, which the store keeps alive through its shared pointer.
 */
#include "ombrel/graph/storage/mapped/mmap_column_store.hpp"

#include "ombrel/graph/storage/detail/le_bytes.hpp"

namespace ombrel::graph::storage::mapped {

using datatypes::Value;
using storage::detail::read_le;

FixedKind fixed_kind_of(std::string_view type_name) {
  if (type_name == "int64") return FixedKind::Int64;
  if (type_name == "float64") return FixedKind::Float64;
  if (type_name == "uniqueid") return FixedKind::UniqueId;
  if (type_name == "bool") return FixedKind::Bool;
  if (type_name == "date") return FixedKind::Date;
  return FixedKind::String;
}

std::span<const std::uint8_t> MmapColumnStore::bytes(const Region& region) const {
  if (region.len == 0) return {};
  return {file_->data() + region.offset, region.len};
}

// Flags take one byte per row, and any non-zero byte means null. A row past the end of the flags
// is null as well, so an absent column, with its empty region, reads as null everywhere.
bool MmapColumnStore::is_null(const Region& nulls, std::uint32_t row) const {
  return row >= nulls.len || file_->data()[nulls.offset + row] != 0;
}

std::optional<std::string_view> MmapColumnStore::text(const StrColumn& column, std::uint32_t row) const {
  // Both tests guard the offset reads below. The flags may be longer than the row count, and an
  // absent column has no offsets to read.
  if (row >= row_count_ || is_null(column.nulls, row)) return std::nullopt;
  const std::uint8_t* offsets = file_->data() + column.offsets.offset;
  const std::uint64_t end = read_le<std::uint64_t>(offsets + 8 * std::size_t(row));
  // A row starts where the previous one ends. With end offsets 4, 4, 9, row 1 is empty and row 2
  // covers bytes 4 to 8.
  const std::uint64_t start = row == 0 ? 0 : read_le<std::uint64_t>(offsets + 8 * (std::size_t(row) - 1));
  // Validation of the text may have been switched off: reads still stay inside the region.
  if (start > end || end > column.data.len) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(file_->data() + column.data.offset + start), end - start);
}

// Reads without a bounds check on the data, because open() has matched its size to the row count
// for every column that has null flags.
std::optional<Value> MmapColumnStore::fixed_value(const FixedColumn& column, std::uint32_t row) const {
  if (row >= row_count_ || is_null(column.nulls, row)) return std::nullopt;
  const std::uint8_t* data = file_->data() + column.data.offset;
  switch (column.kind) {
    case FixedKind::Int64: return Value::int64(read_le<std::int64_t>(data + 8 * std::size_t(row)));
    case FixedKind::Float64: return Value::float64(read_le<double>(data + 8 * std::size_t(row)));
    case FixedKind::UniqueId: return Value::unique_id(read_le<std::uint32_t>(data + 4 * std::size_t(row)));
    case FixedKind::Bool: return Value::boolean(data[row] != 0);
    case FixedKind::Date: {
      const auto date = datatypes::Date::from_days(read_le<std::int32_t>(data + 4 * std::size_t(row)));
      // A day count that gives no date is treated like a null cell.
      if (!date) return std::nullopt;
      return Value::date_time(*date);
    }
    case FixedKind::String: break;
  }
  return std::nullopt;
}

std::optional<Value> MmapColumnStore::column_value(ColRef ref, std::uint32_t row) const {
  if (!ref.is_str) return fixed_value(fixed_cols_[ref.index], row);
  const auto cell = text(str_cols_[ref.index], row);
  if (!cell) return std::nullopt;
  return Value::string(*cell);
}

std::optional<Value> MmapColumnStore::get(std::uint32_t row, InternedKey key) const {
  if (row >= row_count_) return std::nullopt;
  if (const auto ref = col_map_.find(key); ref != col_map_.end()) {
    // A null cell does not end the lookup, as the row's blob may still hold a value for this key.
    if (auto value = column_value(ref->second, row)) return value;
  }
  const auto blob = overflow_blob(row);
  if (!blob) return std::nullopt;
  return overflow::scan_blob(*blob, key);
}

std::optional<Value> MmapColumnStore::get_id(std::uint32_t row) const {
  if (row >= row_count_) return std::nullopt;
  if (id_is_string_) {
    const auto cell = text(id_str_, row);
    if (!cell) return std::nullopt;
    return Value::string(*cell);
  }
  if (!id_fixed_) return std::nullopt;
  return fixed_value(*id_fixed_, row);
}

std::optional<Value> MmapColumnStore::get_title(std::uint32_t row) const {
  const auto cell = text(title_, row);
  if (!cell) return std::nullopt;
  return Value::string(*cell);
}

// Tells string ids from fixed-width ones without decoding a value. Fixed-width ids are only Int64
// or UniqueId, so the null flag alone settles whether one is present.
StrField MmapColumnStore::id_field(std::uint32_t row) const {
  if (row >= row_count_) return StrMissing{};
  if (id_is_string_) {
    if (const auto cell = text(id_str_, row)) return StrBorrowed{*cell};
    return StrMissing{};
  }
  if (!id_fixed_ || is_null(id_fixed_->nulls, row)) return StrMissing{};
  return StrNotString{};
}

StrField MmapColumnStore::title_field(std::uint32_t row) const {
  if (const auto cell = text(title_, row)) return StrBorrowed{*cell};
  return StrMissing{};
}

// Text from a column is lent as a view into the mapping. Text from the blob belongs to a local
// Value that ends with this call, so it is copied into StrOwned.
StrField MmapColumnStore::str_field(std::uint32_t row, InternedKey key) const {
  if (row >= row_count_) return StrMissing{};
  if (const auto ref = col_map_.find(key); ref != col_map_.end()) {
    if (ref->second.is_str) {
      if (const auto cell = text(str_cols_[ref->second.index], row)) return StrBorrowed{*cell};
    } else if (!is_null(fixed_cols_[ref->second.index].nulls, row)) {
      return StrNotString{};
    }
  }
  const auto blob = overflow_blob(row);
  if (!blob) return StrMissing{};
  const auto value = overflow::scan_blob(*blob, key);
  if (!value) return StrMissing{};
  if (value->is(datatypes::Kind::String)) return StrOwned{std::string(value->as_string())};
  return StrNotString{};
}

std::optional<std::span<const std::uint8_t>> MmapColumnStore::overflow_blob(std::uint32_t row) const {
  if (!has_overflow_ || row >= row_count_) return std::nullopt;
  // The offsets table has one entry more than there are rows, so 3 rows need 32 bytes. A shorter
  // table gives no blob for any row.
  if (overflow_offsets_.len < (std::uint64_t(row_count_) + 1) * 8) return std::nullopt;
  return overflow::row_blob({bytes(overflow_offsets_), bytes(overflow_data_)}, row);
}

// Hands out both regions without comparing the offsets with the row count, so a caller must do
// that itself.
std::optional<overflow::OverflowBytes> MmapColumnStore::overflow_bytes() const {
  if (!has_overflow_ || overflow_offsets_.len == 0) return std::nullopt;
  return overflow::OverflowBytes{bytes(overflow_offsets_), bytes(overflow_data_)};
}

// The lookup with at() cannot fail, since keys_ holds only keys present in col_map_. Pairs are not
// merged: a key with a column value that also occurs in the blob is appended twice.
void MmapColumnStore::append_row_properties(std::uint32_t row, std::vector<KeyValue>& out) const {
  if (row >= row_count_) return;
  for (const InternedKey key : keys_) {
    if (auto value = column_value(col_map_.at(key), row)) out.emplace_back(key, std::move(*value));
  }
  if (const auto blob = overflow_blob(row)) {
    for (auto& pair : overflow::decode_blob(*blob)) out.push_back(std::move(pair));
  }
}

// Presence of a fixed cell is judged by fixed_value, not by the null flag alone, so a date that
// cannot be decoded is left out here just as in append_row_properties.
void MmapColumnStore::append_row_keys(std::uint32_t row, std::vector<InternedKey>& out) const {
  if (row >= row_count_) return;
  for (const InternedKey key : keys_) {
    const ColRef ref = col_map_.at(key);
    // Fixed cells are read without allocating; a text is only located.
    const bool present = ref.is_str ? text(str_cols_[ref.index], row).has_value()
                                    : fixed_value(fixed_cols_[ref.index], row).has_value();
    if (present) out.push_back(key);
  }
  if (const auto blob = overflow_blob(row)) {
    for (const auto& pair : overflow::decode_blob(*blob)) out.push_back(pair.first);
  }
}

}  // namespace ombrel::graph::storage::mapped
