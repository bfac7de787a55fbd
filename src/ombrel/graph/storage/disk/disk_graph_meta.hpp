#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "ombrel/graph/storage/disk/array_checks.hpp"
#include "ombrel/graph/storage/disk/edge_properties.hpp"

namespace ombrel::graph::storage::disk {

// The record of disk_graph_meta.json: the counters the arrays do not give, the logical lengths
// of the six CSR arrays, the free-slot lists, two flags and the format versions.
struct DiskGraphMeta {
  std::uint8_t serde_codec_version = 0;
  std::uint64_t node_count = 0;
  std::uint64_t node_slots_len = 0;
  std::uint64_t edge_count = 0;
  std::uint32_t next_edge_idx = 0;
  std::uint64_t out_offsets_len = 0;
  std::uint64_t out_edges_len = 0;
  std::uint64_t in_offsets_len = 0;
  std::uint64_t in_edges_len = 0;
  std::uint64_t edge_endpoints_len = 0;
  std::vector<std::uint32_t> free_node_slots;
  std::vector<std::uint32_t> free_edge_slots;
  bool csr_sorted_by_type = false;
  bool has_tombstones = true;
  std::uint8_t edge_properties_format = 0;
  EdgePropertyStoreMeta edge_properties_meta;
  std::uint8_t csr_layout_version = 0;  // 0: flat layout, else segment folders
  std::uint32_t sealed_nodes_bound = 0;
  // Read from the object form only, so the positional form keeps its fixed elements.
  ArrayChecksums array_crc32c;
  // False when the writer stored no node reference values (every save of this engine): the
  // load then skips the legacy reference scan. Absent in older directories, which may hold some.
  bool legacy_references = true;
};

inline constexpr const char* kArrayChecksumsKey = "array_crc32c";

// Parses the record from its JSON object form, or from an array of its values in field order
// whose last six may be left out. Unknown keys are skipped; a repeated or missing required
// key, a wrong type and trailing characters are refused with kind Other.
[[nodiscard]] std::expected<DiskGraphMeta, IoError> parse_disk_graph_meta(std::string_view text);
// Reads and parses `dir`/disk_graph_meta.json.
[[nodiscard]] std::expected<DiskGraphMeta, IoError> read_disk_graph_meta(const std::filesystem::path& dir);

}  // namespace ombrel::graph::storage::disk
