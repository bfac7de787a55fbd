/*
 * Turns the JSON text of the metadata file into a DiskGraphMeta. The text is decoded once for the
 * main record and, if it is an object, a second time for the array checksums alone. Reading the
 * file and parsing the text are separate steps, so text already in memory can be parsed directly.
 */
#include "ombrel/graph/storage/disk/disk_graph_meta.hpp"

#include "common/fs/read_file.hpp"
#include "common/json/decode.hpp"
#include "ombrel/graph/io/io_error.hpp"
#include "ombrel/graph/storage/disk/disk_graph.hpp"

namespace ombrel::graph::storage::disk {

namespace json = common::json;

json::Status read_value(json::Reader& in, EdgePropertyStoreMeta& meta) {
  return json::Fields("EdgePropertyStoreMeta")
      .required("offsets_len", meta.offsets_len)
      .required("heap_len", meta.heap_len)
      .read(in);
}

// The order of these calls is the element order of the positional form, so inserting or reordering
// a field changes how such arrays are read. A record without serde_codec_version ends up with 0,
// which check_versions refuses at load.
json::Status read_value(json::Reader& in, DiskGraphMeta& meta) {
  return json::Fields("DiskGraphMeta")
      .defaulted("serde_codec_version", meta.serde_codec_version)
      .required("node_count", meta.node_count)
      .required("node_slots_len", meta.node_slots_len)
      .required("edge_count", meta.edge_count)
      .required("next_edge_idx", meta.next_edge_idx)
      .required("out_offsets_len", meta.out_offsets_len)
      .required("out_edges_len", meta.out_edges_len)
      .required("in_offsets_len", meta.in_offsets_len)
      .required("in_edges_len", meta.in_edges_len)
      .required("edge_endpoints_len", meta.edge_endpoints_len)
      .required("free_node_slots", meta.free_node_slots)
      .required("free_edge_slots", meta.free_edge_slots)
      .defaulted("csr_sorted_by_type", meta.csr_sorted_by_type)
      .defaulted("has_tombstones", meta.has_tombstones)
      .defaulted("edge_properties_format", meta.edge_properties_format)
      .defaulted("edge_properties_meta", meta.edge_properties_meta)
      .defaulted("csr_layout_version", meta.csr_layout_version)
      .defaulted("sealed_nodes_bound", meta.sealed_nodes_bound)
      .defaulted("legacy_references", meta.legacy_references)
      .read(in);
}

namespace {

// Exists for the second decode only, keeping the checksums out of the field list above and thus
// out of the positional form.
struct ChecksumsRecord {
  ArrayChecksums sums;
};

json::Status read_value(json::Reader& in, ChecksumsRecord& record) {
  return json::Fields("DiskGraphMeta").defaulted(kArrayChecksumsKey, record.sums).object_only().read(in);
}

}  // namespace

std::expected<DiskGraphMeta, IoError> parse_disk_graph_meta(std::string_view text) {
  auto meta = json::decode<DiskGraphMeta>(text);
  if (!meta) return std::unexpected(io::io_error(io::IoKind::Other, meta.error().message()));
  // Looks past JSON whitespace for the opening character. Text starting with two spaces and '['
  // gives first = 2 and no second decode, so array_crc32c stays empty; a '{' there starts it.
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && text[first] == '{') {
    auto sums = json::decode<ChecksumsRecord>(text);
    if (!sums) return std::unexpected(io::io_error(io::IoKind::Other, sums.error().message()));
    meta->array_crc32c = std::move(sums->sums);
  }
  return std::move(*meta);
}

// A read failure carries just the error code and an empty message; load_from_dir adds the path to
// it.
std::expected<DiskGraphMeta, IoError> read_disk_graph_meta(const std::filesystem::path& dir) {
  auto text = common::fs::read_file(dir / kMetaFile);
  if (!text) return std::unexpected(IoError{text.error(), {}, std::nullopt});
  return parse_disk_graph_meta(*text);
}

}  // namespace ombrel::graph::storage::disk
