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
class PendingChecks;

// The CRC-32C of each array file, under its path relative to the snapshot directory.
using ArrayChecksums = std::map<std::string, std::uint32_t>;

// Whether a load runs the checks below; only a measurement of their cost skips them.
enum class ArrayChecks : std::uint8_t { kVerify, kSkip };

// The checksums of the plain array files present in `data_dir`, a folder of `snapshot_dir`.
[[nodiscard]] std::expected<ArrayChecksums, IoError> array_checksums(const std::filesystem::path& snapshot_dir,
                                                                    const std::filesystem::path& data_dir);
// Refuses, with InvalidData naming the file, an array of `csr` (loaded from `data_dir`, a
// folder of `snapshot_dir`) whose records' checksum differs from the one `recorded` holds for
// its file; arrays without a recorded checksum pass. With `pending`, the checksums are taken
// beside the rest of the load, as a check started there.
[[nodiscard]] std::expected<void, IoError> verify_array_checksums(const std::filesystem::path& snapshot_dir,
                                                                 const std::filesystem::path& data_dir,
                                                                 const SegmentCsr& csr, const ArrayChecksums& recorded,
                                                                 PendingChecks* pending = nullptr);
// Refuses, with InvalidData naming the file, a plain array file of `data_dir` too short for
// the records the metadata counts in it.
[[nodiscard]] std::expected<void, IoError> check_array_sizes(const std::filesystem::path& data_dir,
                                                            const DiskGraphMeta& meta);
// Refuses, with InvalidData naming the file, node or edge counts above the records of their
// arrays, and adjacency offsets that decrease or point past their edge list. With `pending`,
// mapped offsets are checked beside the rest of the load, as a check started there (the
// counts, which bound what the load reserves, always in place).
[[nodiscard]] std::expected<void, IoError> check_csr_shape(const std::filesystem::path& data_dir,
                                                          const DiskGraphMeta& meta, const SegmentCsr& csr,
                                                          PendingChecks* pending = nullptr);

}  // namespace ombrel::graph::storage::disk
