/*
 * Carries the region map between ColumnMetaList and two stored forms, JSON text and a compact
 * binary list. The read_value and write_value overloads handle JSON one struct at a time, with
 * members named. The binary side has no names: encode writes bare values, and decode goes through
 * take_list and take_meta, which must consume them in exactly that order. A new or moved field
 * therefore touches four places together: read_value, write_value, encode and take_meta. The first
 * failed read is passed up unchanged and the partly filled record is dropped.
 */
#include "ombrel/graph/io/disk/column_meta_codec.hpp"

#include "common/json/decode.hpp"
#include "common/json/writer.hpp"
#include "ombrel/graph/io/disk/framed_sidecar.hpp"

namespace ombrel::graph::io {
namespace json = common::json;

// JSON forms, found by argument-dependent lookup.
json::Status read_value(json::Reader& in, RegionMeta& out) {
  // Both members must be present: {"offset":16,"len":8} reads as the range from 16 up to 24, while
  // {"offset":16} is an error and does not fall back to the default length of 0.
  return json::Fields("RegionMeta").required("offset", out.offset).required("len", out.len).read(in);
}
json::Status read_value(json::Reader& in, ColMapEntry& out) {
  // The calls follow the order of the struct's fields, with the type name ahead of the index, as
  // in write_value and the binary form. Keep that order, since a record may also arrive as an
  // array without keys.
  return json::Fields("ColMapEntry")
      .required("key_u64", out.key_u64)
      .required("col_type_str", out.col_type_str)
      .required("idx", out.idx)
      .read(in);
}
json::Status read_value(json::Reader& in, FixedColMeta& out) {
  return json::Fields("FixedColMeta")
      .required("col_type_str", out.col_type_str)
      .required("data", out.data)
      .required("nulls", out.nulls)
      .read(in);
}
json::Status read_value(json::Reader& in, StrColMeta& out) {
  return json::Fields("StrColMeta")
      .required("data", out.data)
      .required("offsets", out.offsets)
      .required("nulls", out.nulls)
      .read(in);
}
json::Status read_value(json::Reader& in, ColumnTypeMeta& out) {
  // The nested lists and regions are read by the overloads above, so one missing member deep
  // inside a column entry fails the whole record. has_overflow is required even when it is false.
  return json::Fields("ColumnTypeMeta")
      .required("type_name", out.type_name)
      .required("row_count", out.row_count)
      .required("id_is_string", out.id_is_string)
      .required("id_data", out.id_data)
      .required("id_nulls", out.id_nulls)
      .required("id_str_data", out.id_str_data)
      .required("id_str_offsets", out.id_str_offsets)
      .required("title_data", out.title_data)
      .required("title_offsets", out.title_offsets)
      .required("title_nulls", out.title_nulls)
      .required("col_map", out.col_map)
      .required("fixed_cols", out.fixed_cols)
      .required("str_cols", out.str_cols)
      .required("overflow_offsets", out.overflow_offsets)
      .required("overflow_data", out.overflow_data)
      .required("has_overflow", out.has_overflow)
      .read(in);
}

void write_value(json::Writer& out, const RegionMeta& v) {
  out.begin_object();
  out.member("offset", v.offset);
  out.member("len", v.len);
  out.end_object();
}
void write_value(json::Writer& out, const ColMapEntry& v) {
  out.begin_object();
  out.member("key_u64", v.key_u64);
  out.member("col_type_str", v.col_type_str);
  out.member("idx", v.idx);
  out.end_object();
}
void write_value(json::Writer& out, const FixedColMeta& v) {
  out.begin_object();
  out.member("col_type_str", v.col_type_str);
  out.member("data", v.data);
  out.member("nulls", v.nulls);
  out.end_object();
}
void write_value(json::Writer& out, const StrColMeta& v) {
  out.begin_object();
  out.member("data", v.data);
  out.member("offsets", v.offsets);
  out.member("nulls", v.nulls);
  out.end_object();
}
// Member names must match the strings that read_value requires, or the text written here could not
// be read back. Nothing is left out for empty values: empty lists and zero-length regions are
// written too.
void write_value(json::Writer& out, const ColumnTypeMeta& v) {
  out.begin_object();
  out.member("type_name", v.type_name);
  out.member("row_count", v.row_count);
  out.member("id_is_string", v.id_is_string);
  out.member("id_data", v.id_data);
  out.member("id_nulls", v.id_nulls);
  out.member("id_str_data", v.id_str_data);
  out.member("id_str_offsets", v.id_str_offsets);
  out.member("title_data", v.title_data);
  out.member("title_offsets", v.title_offsets);
  out.member("title_nulls", v.title_nulls);
  out.member("col_map", v.col_map);
  out.member("fixed_cols", v.fixed_cols);
  out.member("str_cols", v.str_cols);
  out.member("overflow_offsets", v.overflow_offsets);
  out.member("overflow_data", v.overflow_data);
  out.member("has_overflow", v.has_overflow);
  out.end_object();
}

}  // namespace ombrel::graph::io

namespace codec = ombrel::datatypes::codec;
using ombrel::graph::io::ColumnTypeMeta;
using ombrel::graph::io::RegionMeta;

namespace {

void put_region(codec::Writer& out, const RegionMeta& region) {
  out.u64(region.offset);
  out.u64(region.len);
}

// Offset and length are read in separate statements because their order in the input matters, and
// each result is tested before it is dereferenced.
codec::WireResult<RegionMeta> take_region(codec::Reader& in) {
  auto offset = in.u64();
  if (!offset) return std::unexpected(offset.error());
  auto len = in.u64();
  if (!len) return std::unexpected(len.error());
  return RegionMeta{*offset, *len};
}

// Reads each listed region in order; the first failure is returned.
codec::WireResult<void> take_regions(codec::Reader& in, std::initializer_list<RegionMeta*> regions) {
  // The order of the pointers is the order of the stored values, so a caller's list is part of the
  // format. Regions read before a failure keep their new values.
  for (RegionMeta* region : regions) {
    auto read = take_region(in);
    if (!read) return std::unexpected(read.error());
    *region = *read;
  }
  return {};
}

// Reads a count and then that many items, each filled in by `read_one`. Items are appended without
// clearing `out`, so callers pass an empty vector. A count of 0 succeeds and leaves it empty.
template <class T, class ReadOne>
codec::WireResult<void> take_list(codec::Reader& in, std::vector<T>& out, ReadOne read_one) {
  auto count = in.length();
  if (!count) return std::unexpected(count.error());
  // The reader decides how much to reserve from the count and the item size, because the count
  // comes from the input. The loop below still has to read every counted item, so a smaller
  // reservation affects only reallocation.
  out.reserve(in.reserve_count(*count, sizeof(T)));
  for (std::uint64_t i = 0; i < *count; ++i) {
    T item;
    if (auto read = read_one(item); !read) return std::unexpected(read.error());
    out.push_back(std::move(item));
  }
  return {};
}

codec::WireResult<void> take_text(codec::Reader& in, std::string& out) {
  auto text = in.text();
  if (!text) return std::unexpected(text.error());
  // Copies the characters into the record's own string, so the record does not depend on the input
  // buffer afterwards.
  out = *text;
  return {};
}

// Mirrors the body of the record loop in encode, value for value. Two neighbouring regions swapped
// on one side only would still decode without error, but with each range under the other's name.
codec::WireResult<ColumnTypeMeta> take_meta(codec::Reader& in) {
  ColumnTypeMeta m;
  if (auto ok = take_text(in, m.type_name); !ok) return std::unexpected(ok.error());
  auto rows = in.u32();
  if (!rows) return std::unexpected(rows.error());
  m.row_count = *rows;
  auto id_is_string = in.boolean();
  if (!id_is_string) return std::unexpected(id_is_string.error());
  m.id_is_string = *id_is_string;
  if (auto ok = take_regions(in, {&m.id_data, &m.id_nulls, &m.id_str_data, &m.id_str_offsets, &m.title_data,
                                  &m.title_offsets, &m.title_nulls});
      !ok) {
    return std::unexpected(ok.error());
  }
  auto col_map = take_list(in, m.col_map, [&](auto& e) -> codec::WireResult<void> {
    auto key = in.u64();
    if (!key) return std::unexpected(key.error());
    e.key_u64 = *key;
    if (auto ok = take_text(in, e.col_type_str); !ok) return ok;
    // The index is stored as a u64 and comes last, after the type name that tells which column
    // list it points into. It is not compared with the list sizes here, as those lists are read
    // later.
    auto idx = in.u64();
    if (!idx) return std::unexpected(idx.error());
    e.idx = *idx;
    return {};
  });
  if (!col_map) return std::unexpected(col_map.error());
  auto fixed = take_list(in, m.fixed_cols, [&](auto& c) -> codec::WireResult<void> {
    if (auto ok = take_text(in, c.col_type_str); !ok) return ok;
    return take_regions(in, {&c.data, &c.nulls});
  });
  if (!fixed) return std::unexpected(fixed.error());
  auto strs = take_list(in, m.str_cols,
                        [&](auto& c) { return take_regions(in, {&c.data, &c.offsets, &c.nulls}); });
  if (!strs) return std::unexpected(strs.error());
  // The overflow regions follow the three lists, apart from the id and title regions, and the flag
  // closes the record.
  if (auto ok = take_regions(in, {&m.overflow_offsets, &m.overflow_data}); !ok) return std::unexpected(ok.error());
  auto has_overflow = in.boolean();
  if (!has_overflow) return std::unexpected(has_overflow.error());
  m.has_overflow = *has_overflow;
  return m;
}

}  // namespace

// Each list is preceded by its length, and nothing else separates values. A type with two string
// columns, for example, writes the length 2, then 2 x 3 regions, which is 12 u64 values.
void codec::WireFormat<ombrel::graph::io::disk::ColumnMetaList>::encode(
    Writer& out, const ombrel::graph::io::disk::ColumnMetaList& records) {
  out.length(records.size());
  for (const ColumnTypeMeta& m : records) {
    out.text(m.type_name);
    out.u32(m.row_count);
    out.boolean(m.id_is_string);
    // The same seven regions, in the same order, as the first take_regions call in take_meta.
    for (const auto* r : {&m.id_data, &m.id_nulls, &m.id_str_data, &m.id_str_offsets, &m.title_data, &m.title_offsets,
                          &m.title_nulls}) {
      put_region(out, *r);
    }
    out.length(m.col_map.size());
    for (const auto& e : m.col_map) {
      out.u64(e.key_u64);
      out.text(e.col_type_str);
      out.u64(e.idx);
    }
    out.length(m.fixed_cols.size());
    for (const auto& c : m.fixed_cols) {
      out.text(c.col_type_str);
      put_region(out, c.data);
      put_region(out, c.nulls);
    }
    out.length(m.str_cols.size());
    for (const auto& c : m.str_cols) {
      for (const auto* r : {&c.data, &c.offsets, &c.nulls}) put_region(out, *r);
    }
    put_region(out, m.overflow_offsets);
    put_region(out, m.overflow_data);
    out.boolean(m.has_overflow);
  }
}

codec::WireResult<ombrel::graph::io::disk::ColumnMetaList> codec::WireFormat<
    ombrel::graph::io::disk::ColumnMetaList>::decode(Reader& in) {
  ombrel::graph::io::disk::ColumnMetaList records;
  // take_meta returns a complete record or an error, so `records` only ever receives whole
  // records. On an error the ones already read are discarded with it.
  auto read = take_list(in, records, [&](ColumnTypeMeta& m) -> WireResult<void> {
    auto one = take_meta(in);
    if (!one) return std::unexpected(one.error());
    m = std::move(*one);
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return records;
}

namespace ombrel::graph::io::disk {

std::string column_meta_json(const ColumnMetaList& records) {
  return common::json::encode(records, common::json::Layout::kPretty);
}

common::json::Result<ColumnMetaList> parse_column_meta_json(std::string_view text) {
  return common::json::decode<ColumnMetaList>(text);
}

// `capacity` is the size of the buffer that holds the frame, not the length of `bytes`, and is
// passed on for the frame decoder to use.
std::expected<ColumnMetaList, IoError> decode_column_meta_frame(ByteSpan bytes, std::uint64_t capacity) {
  return decode_disk_frame<ColumnMetaList>(bytes, capacity);
}

}  // namespace ombrel::graph::io::disk
