#pragma once
// The region map of the unified column file (columns.bin): one record per node type.
#include <cstdint>
#include <string>
#include <vector>

namespace ombrel::graph::io {

// A byte range of the unified column file.
struct RegionMeta {
  std::uint64_t offset = 0;
  std::uint64_t len = 0;
  friend bool operator==(const RegionMeta&, const RegionMeta&) = default;
};

// Which column holds a property: an index into the fixed or the string columns, chosen by the
// type name ("int64", "float64", "uniqueid", "bool", "date": fixed; any other: string).
struct ColMapEntry {
  std::uint64_t key_u64 = 0;
  std::string col_type_str;
  std::uint64_t idx = 0;
  friend bool operator==(const ColMapEntry&, const ColMapEntry&) = default;
};

struct FixedColMeta {
  std::string col_type_str;
  RegionMeta data;
  RegionMeta nulls;
  friend bool operator==(const FixedColMeta&, const FixedColMeta&) = default;
};

struct StrColMeta {
  RegionMeta data;
  RegionMeta offsets;  // one u64 end offset per row
  RegionMeta nulls;
  friend bool operator==(const StrColMeta&, const StrColMeta&) = default;
};

// The regions of one node type, fields in their stored order.
struct ColumnTypeMeta {
  std::string type_name;
  std::uint32_t row_count = 0;
  bool id_is_string = false;
  RegionMeta id_data;
  RegionMeta id_nulls;
  RegionMeta id_str_data;
  RegionMeta id_str_offsets;
  RegionMeta title_data;
  RegionMeta title_offsets;
  RegionMeta title_nulls;
  std::vector<ColMapEntry> col_map;
  std::vector<FixedColMeta> fixed_cols;
  std::vector<StrColMeta> str_cols;
  RegionMeta overflow_offsets;  // row_count + 1 u64 offsets into overflow_data
  RegionMeta overflow_data;
  bool has_overflow = false;
  friend bool operator==(const ColumnTypeMeta&, const ColumnTypeMeta&) = default;
};

}  // namespace ombrel::graph::io
