#pragma once
// The two stored forms of the unified column file's region map: columns_meta.json (pretty
// JSON, keys in field order, no trailing newline) and the framed compact-codec list of
// columns_meta.bin.zst, which this build only reads.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/error.hpp"
#include "ombrel/datatypes/codec/codec.hpp"
#include "ombrel/graph/io/disk/column_type_meta.hpp"
#include "ombrel/graph/io/disk/sidecar_file.hpp"

namespace ombrel::graph::io::disk {

using ColumnMetaList = std::vector<ColumnTypeMeta>;

std::string column_meta_json(const ColumnMetaList& records);
// Every member of every record is required; a record may also be a positional array.
[[nodiscard]] common::json::Result<ColumnMetaList> parse_column_meta_json(std::string_view text);
// The list of a decompressed columns_meta.bin.zst frame held in a buffer of `capacity` bytes.
[[nodiscard]] std::expected<ColumnMetaList, IoError> decode_column_meta_frame(ByteSpan bytes, std::uint64_t capacity);

}  // namespace ombrel::graph::io::disk

template <>
struct ombrel::datatypes::codec::WireFormat<ombrel::graph::io::disk::ColumnMetaList> {
  static void encode(Writer& out, const ombrel::graph::io::disk::ColumnMetaList& records);
  static WireResult<ombrel::graph::io::disk::ColumnMetaList> decode(Reader& in);
};
