#pragma once
// The CRC-32C list of a disk snapshot's files: recorded in disk_graph_meta.json once every
// other file of the snapshot is written, and checked before a load reads any of them.
#include <cstdint>
#include <expected>
#include <filesystem>

#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/graph/storage/disk/array_checks.hpp"

namespace ombrel::graph::storage::disk {

// The plain CSR array files of a segment folder.
inline constexpr const char* kCsrArrayFiles[] = {
    "node_slots.bin",        "out_offsets.bin",         "out_edges.bin",           "in_offsets.bin",
    "in_edges.bin",          "edge_endpoints.bin",      "conn_type_index_types.bin", "conn_type_index_offsets.bin",
    "conn_type_index_sources.bin", "peer_count_types.bin", "peer_count_offsets.bin", "peer_count_entries.bin"};

// The CRC-32C of the whole file at `path`, read in chunks.
[[nodiscard]] std::expected<std::uint32_t, IoError> file_crc32c(const std::filesystem::path& path);

// The checksums of every file of the snapshot a load reads, under their paths relative to
// `snapshot_dir`: all regular files below it but disk_graph_meta.json (which records them),
// the property index bundles (built and rewritten on demand, never read by the load), hidden
// files and the decompression cache.
[[nodiscard]] std::expected<ArrayChecksums, IoError> snapshot_checksums(const std::filesystem::path& snapshot_dir);
// Adds the checksums of snapshot_checksums to the record of `snapshot_dir`/disk_graph_meta.json.
[[nodiscard]] std::expected<void, IoError> record_snapshot_checksums(const std::filesystem::path& snapshot_dir);
// Refuses, with InvalidData naming the file, a file `recorded` lists that is missing, or whose
// bytes differ from its recorded checksum. The CSR arrays are only looked for here (in their
// plain or packed form): their records are checked as they are loaded (verify_array_checksums).
[[nodiscard]] std::expected<void, IoError> verify_snapshot_files(const std::filesystem::path& snapshot_dir,
                                                                const ArrayChecksums& recorded);
// The same checks, run beside the load: the compressed files (whose headers tell how much their
// reading allocates) at once, the others as a check started on `pending`, which the load reads
// meanwhile. A compressed file refused at once earns the refusal verify_snapshot_files gives
// for the whole list, the first in its order.
[[nodiscard]] std::expected<void, IoError> start_snapshot_file_checks(const std::filesystem::path& snapshot_dir,
                                                                     ArrayChecksums recorded, PendingChecks& pending);

}  // namespace ombrel::graph::storage::disk
