#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ombrel::graph::io {

// A byte range of the unified column file.
struct RegionMeta {
  std::uint64_t offset = 0;
  std::uint64_t len = 0;
};

// Which column holds a property: an index into the fixed or the string columns, chosen by the
// type name ("int64", "float64", "uniqueid", "bool", "date": fixed; any other: string).
struct ColMapEntry {
  std::uint64_t key_u64 = 0;
  std::uint32_t idx = 0;
  std::string col_type_str;
};

struct FixedColMeta {
  std::string col_type_str;
  RegionMeta data;
  RegionMeta nulls;
};

struct StrColMeta {
  RegionMeta data;
  RegionMeta offsets;  // one u64 end offset per row
  RegionMeta nulls;
};

// The region map of one node type in the unified column file.
struct ColumnTypeMeta {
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
};

}  // namespace ombrel::graph::io
