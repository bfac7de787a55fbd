#pragma once
// Integrity checks of a snapshot's CSR arrays at load: the metadata's counts against the
// arrays that hold them, the adjacency offsets, and the CRC-32C of every array file recorded
// when the snapshot was saved.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>

#include "ombrel/datatypes/om_error.hpp"

namespace ombrel::graph::storage::disk {

using datatypes::IoError;
struct DiskGraphMeta;
struct SegmentCsr;

// The CRC-32C of each array file, under its path relative to the snapshot directory.
using ArrayChecksums = std::map<std::string, std::uint32_t>;

// Whether a load runs the checks below; only a measurement of their cost skips them.
enum class ArrayChecks : std::uint8_t { kVerify, kSkip };

// The checksums of the plain array files present in `data_dir`, a folder of `snapshot_dir`.
[[nodiscard]] std::expected<ArrayChecksums, IoError> array_checksums(const std::filesystem::path& snapshot_dir,
                                                                    const std::filesystem::path& data_dir);
// Refuses, with InvalidData naming the file, an array of `csr` (loaded from `data_dir`, a
// folder of `snapshot_dir`) whose records' checksum differs from the one `recorded` holds for
// its file; arrays without a recorded checksum pass.
[[nodiscard]] std::expected<void, IoError> verify_array_checksums(const std::filesystem::path& snapshot_dir,
                                                                 const std::filesystem::path& data_dir,
                                                                 const SegmentCsr& csr, const ArrayChecksums& recorded);
// The checksums of every file of the snapshot a load reads, under their paths relative to
// `snapshot_dir`: all regular files below it but disk_graph_meta.json (which records them),
// the property index bundles (built and rewritten on demand, never read by the load), hidden
// files and the decompression cache.
[[nodiscard]] std::expected<ArrayChecksums, IoError> snapshot_checksums(const std::filesystem::path& snapshot_dir);
// Adds the checksums of snapshot_checksums to the record of `snapshot_dir`/disk_graph_meta.json,
// once every other file of the snapshot is written.
[[nodiscard]] std::expected<void, IoError> record_snapshot_checksums(const std::filesystem::path& snapshot_dir);
// Refuses, with InvalidData naming the file, a file `recorded` lists that is missing, or whose
// bytes differ from its recorded checksum. The CSR arrays are only looked for here: their
// records are checked as they are mapped (verify_array_checksums).
[[nodiscard]] std::expected<void, IoError> verify_snapshot_files(const std::filesystem::path& snapshot_dir,
                                                                const ArrayChecksums& recorded);
// Refuses, with InvalidData naming the file, a plain array file of `data_dir` too short for
// the records the metadata counts in it.
[[nodiscard]] std::expected<void, IoError> check_array_sizes(const std::filesystem::path& data_dir,
                                                            const DiskGraphMeta& meta);
// Refuses, with InvalidData naming the file, node or edge counts above the records of their
// arrays, and adjacency offsets that decrease or point past their edge list.
[[nodiscard]] std::expected<void, IoError> check_csr_shape(const std::filesystem::path& data_dir,
                                                          const DiskGraphMeta& meta, const SegmentCsr& csr);

}  // namespace ombrel::graph::storage::disk
