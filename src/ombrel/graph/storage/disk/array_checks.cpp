#include "ombrel/graph/storage/disk/array_checks.hpp"

#include <fcntl.h>

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/io/io_error.hpp"
#include "ombrel/graph/storage/detail/io_failures.hpp"
#include "ombrel/graph/storage/detail/snapshot_paths.hpp"
#include "ombrel/graph/storage/disk/disk_graph_meta.hpp"
#include "ombrel/graph/storage/disk/parallel_crc32c.hpp"
#include "ombrel/graph/storage/disk/pending_checks.hpp"
#include "ombrel/graph/storage/disk/segment_csr.hpp"
#include "ombrel/graph/storage/disk/snapshot_checksums.hpp"
#include "ombrel/graph/storage/mapped/mapped_file.hpp"

namespace ombrel::graph::storage::disk {

namespace fs = std::filesystem;

namespace {

using detail::is_file;
using detail::relative_name;

// The records of `array`, read from the file it maps (so that checking them maps no page of it)
// or from memory.
template <class T>
Crc32cInput records_of(const MmapOrVec<T>& array) {
  const auto records = array.as_slice();
  const std::uint64_t size = records.size() * sizeof(T);
  if (array.file_descriptor() >= 0) return Crc32cInput::of_file(array.file_descriptor(), size);
  return Crc32cInput::of_memory({reinterpret_cast<const std::uint8_t*>(records.data()), size});
}

// Offsets are judged a block at a time: the comparisons of a block fold into one flag without a
// branch an offset, which lets the compiler compare several offsets an instruction; only a block
// that fails is walked again, to name its first bad offset.
constexpr std::size_t kOffsetBlock = 2048;

// Whether one of the `count` offsets at `at` (count >= 1) is below the one before it (`before`
// for the first) or past `edges`.
__attribute__((target_clones("avx2", "default"))) bool offsets_block_fails(const std::uint64_t* at, std::size_t count,
                                                                           std::uint64_t before, std::uint64_t edges) {
  std::uint64_t fails = static_cast<std::uint64_t>(at[0] < before) | static_cast<std::uint64_t>(at[0] > edges);
  for (std::size_t i = 1; i < count; ++i) {
    fails |= static_cast<std::uint64_t>(at[i] < at[i - 1]) | static_cast<std::uint64_t>(at[i] > edges);
  }
  return fails != 0;
}

// The refusal of the first bad offset of the block of `count` from `start`, which holds one;
// `previous` is the offset before the block (0 before the first).
IoError first_bad_offset(const fs::path& file, std::span<const std::uint64_t> offsets, std::size_t start,
                         std::size_t count, std::uint64_t previous, std::size_t edges) {
  std::size_t i = start;
  for (; i + 1 < start + count && offsets[i] >= previous && offsets[i] <= edges; ++i) previous = offsets[i];
  const std::uint64_t at = offsets[i];
  return detail::invalid_data(fmt::format(
      "disk graph array {} is damaged: offset {} is {}, {} (the edge list holds {} entries)", file.string(), i, at,
      at < previous ? fmt::format("below the offset before it ({})", previous) : std::string("past its end"), edges));
}

// Offsets of one adjacency direction: never decreasing, none past the edge list.
std::expected<void, IoError> check_offsets(const fs::path& file, std::span<const std::uint64_t> offsets,
                                           std::size_t edges) {
  std::uint64_t previous = 0;
  for (std::size_t start = 0; start < offsets.size(); start += kOffsetBlock) {
    const std::size_t count = std::min(kOffsetBlock, offsets.size() - start);
    if (offsets_block_fails(offsets.data() + start, count, previous, edges)) {
      return std::unexpected(first_bad_offset(file, offsets, start, count, previous, edges));
    }
    previous = offsets[start + count - 1];
  }
  return {};
}

std::expected<void, IoError> check_count(const fs::path& file, const char* what, std::uint64_t count,
                                         std::size_t records) {
  if (count <= records) return {};
  return std::unexpected(detail::invalid_data(fmt::format("disk graph metadata counts {} {}, but {} holds only {} records", count,
                                             what, file.string(), records)));
}


// One array whose records are compared with the checksum recorded for its file.
struct RecordedArray {
  fs::path file;
  std::uint32_t recorded;
  Crc32cInput records;
};

std::vector<Crc32cInput> inputs_of(const std::vector<RecordedArray>& arrays) {
  std::vector<Crc32cInput> inputs;
  for (const RecordedArray& array : arrays) inputs.push_back(array.records);
  return inputs;
}

// The first array, in their order, whose checksum could not be read or differs from its record.
std::expected<void, IoError> compare_array_crcs(const std::vector<RecordedArray>& arrays,
                                                const std::vector<std::expected<std::uint32_t, IoError>>& crcs) {
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    const fs::path& file = arrays[i].file;
    if (!crcs[i]) return std::unexpected(io::io_context("reading", file.string(), crcs[i].error()));
    if (*crcs[i] == arrays[i].recorded) continue;
    return std::unexpected(detail::invalid_data(
        fmt::format("disk graph array {} is damaged: its CRC-32C is {:08x}, but {:08x} was recorded when it was saved",
                    file.string(), *crcs[i], arrays[i].recorded)));
  }
  return {};
}

// The check of a snapshot's arrays that runs beside the rest of the load, owning what it
// reads: a descriptor of its own for each mapped array (the load may drop the arrays before
// the check ends), and, for arrays held in memory, their checksums, taken at once. None when a
// descriptor cannot be had: the arrays are then checked in place.
class DeferredArrayCheck {
 public:
  static std::optional<DeferredArrayCheck> of(std::vector<RecordedArray> arrays) {
    DeferredArrayCheck check;
    std::vector<Crc32cInput> in_memory;
    for (RecordedArray& array : arrays) {
      if (array.records.fd < 0) {
        in_memory.push_back(array.records);
        continue;
      }
      mapped::FileHandle own(::fcntl(array.records.fd, F_DUPFD_CLOEXEC, 0));
      if (own.fd() < 0) return std::nullopt;
      array.records.fd = own.fd();
      check.descriptors_.push_back(std::move(own));
    }
    check.memory_crcs_ = crc32c_in_parallel(in_memory);
    check.arrays_ = std::move(arrays);
    return check;
  }

  std::expected<void, IoError> run() const {
    std::vector<Crc32cInput> in_files;
    for (const RecordedArray& array : arrays_) {
      if (array.records.fd >= 0) in_files.push_back(array.records);
    }
    const auto file_crcs = crc32c_in_parallel(in_files);
    std::vector<std::expected<std::uint32_t, IoError>> crcs;
    std::size_t file = 0;
    std::size_t memory = 0;
    for (const RecordedArray& array : arrays_) crcs.push_back(array.records.fd >= 0 ? file_crcs[file++] : memory_crcs_[memory++]);
    return compare_array_crcs(arrays_, crcs);
  }

 private:
  std::vector<RecordedArray> arrays_;
  std::vector<mapped::FileHandle> descriptors_;
  std::vector<std::expected<std::uint32_t, IoError>> memory_crcs_;
};

// The offsets check of one mapped adjacency direction, run beside the load: the offsets are
// read from a descriptor of its own with pread, so that the check maps no page of them and
// outlives the arrays. None for offsets held in memory or a descriptor that cannot be had:
// those are checked in place.
class DeferredOffsetsCheck {
 public:
  static std::optional<DeferredOffsetsCheck> of(const fs::path& file, const MmapOrVec<std::uint64_t>& offsets,
                                                std::size_t edges) {
    if (offsets.file_descriptor() < 0) return std::nullopt;
    mapped::FileHandle own(::fcntl(offsets.file_descriptor(), F_DUPFD_CLOEXEC, 0));
    if (own.fd() < 0) return std::nullopt;
    return DeferredOffsetsCheck(file, std::move(own), offsets.len(), edges);
  }

  std::expected<void, IoError> run() const {
    std::vector<std::uint64_t> offsets(count_);
    const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(offsets.data()), count_ * sizeof(std::uint64_t));
    if (auto read = pread_exactly(own_.fd(), 0, bytes); !read) {
      return std::unexpected(io::io_context("reading", file_.string(), read.error()));
    }
    return check_offsets(file_, offsets, edges_);
  }

 private:
  DeferredOffsetsCheck(fs::path file, mapped::FileHandle own, std::size_t count, std::size_t edges)
      : file_(std::move(file)), own_(std::move(own)), count_(count), edges_(edges) {}

  fs::path file_;
  mapped::FileHandle own_;
  std::size_t count_;
  std::size_t edges_;
};

}  // namespace

std::expected<ArrayChecksums, IoError> array_checksums(const fs::path& snapshot_dir, const fs::path& data_dir) {
  ArrayChecksums sums;
  for (const char* name : kCsrArrayFiles) {
    const fs::path file = data_dir / name;
    if (!is_file(file)) continue;
    auto crc = file_crc32c(file);
    if (!crc) return std::unexpected(std::move(crc.error()));
    sums.emplace(relative_name(snapshot_dir, file), *crc);
  }
  return sums;
}

std::expected<void, IoError> verify_array_checksums(const fs::path& snapshot_dir, const fs::path& data_dir,
                                                    const SegmentCsr& csr, const ArrayChecksums& recorded,
                                                    PendingChecks* pending) {
  if (recorded.empty()) return {};
  const Crc32cInput records[] = {
      records_of(csr.node_slots),           records_of(csr.out_offsets),           records_of(csr.out_edges),
      records_of(csr.in_offsets),           records_of(csr.in_edges),              records_of(csr.edge_endpoints),
      records_of(csr.conn_type_index_types), records_of(csr.conn_type_index_offsets),
      records_of(csr.conn_type_index_sources), records_of(csr.peer_count_types),   records_of(csr.peer_count_offsets),
      records_of(csr.peer_count_entries)};
  std::vector<RecordedArray> arrays;
  for (std::size_t i = 0; i < std::size(kCsrArrayFiles); ++i) {
    const fs::path file = data_dir / kCsrArrayFiles[i];
    const auto expected = recorded.find(relative_name(snapshot_dir, file));
    if (expected != recorded.end()) arrays.push_back({file, expected->second, records[i]});
  }
  if (pending != nullptr) {
    if (auto deferred = DeferredArrayCheck::of(arrays)) {
      pending->start([check = std::move(*deferred)] { return check.run(); });
      return {};
    }
  }
  return compare_array_crcs(arrays, crc32c_in_parallel(inputs_of(arrays)));
}

std::expected<void, IoError> check_array_sizes(const fs::path& data_dir, const DiskGraphMeta& meta) {
  const std::pair<const char*, std::uint64_t> arrays[] = {
      {"node_slots.bin", meta.node_slots_len * sizeof(DiskNodeSlot)},
      {"out_offsets.bin", meta.out_offsets_len * sizeof(std::uint64_t)},
      {"out_edges.bin", meta.out_edges_len * sizeof(CsrEdge)},
      {"in_offsets.bin", meta.in_offsets_len * sizeof(std::uint64_t)},
      {"in_edges.bin", meta.in_edges_len * sizeof(CsrEdge)},
      {"edge_endpoints.bin", meta.edge_endpoints_len * sizeof(EdgeEndpoints)}};
  const std::uint64_t lengths[] = {meta.node_slots_len, meta.out_offsets_len, meta.out_edges_len,
                                   meta.in_offsets_len, meta.in_edges_len,    meta.edge_endpoints_len};
  for (std::size_t i = 0; i < std::size(arrays); ++i) {
    const auto& [name, bytes] = arrays[i];
    const fs::path file = data_dir / name;
    std::error_code ec;
    const std::uint64_t size = fs::file_size(file, ec);
    if (ec) continue;  // absent: the compressed form or the loader's own rules apply
    // A length beyond 2^60 records overflows the byte count; no file holds it either way.
    if (lengths[i] > (std::uint64_t{1} << 60) || size < bytes) {
      return std::unexpected(detail::invalid_data(fmt::format("disk graph metadata counts {} records in {}, but the file holds {} bytes",
                                                 lengths[i], file.string(), size)));
    }
  }
  return {};
}

std::expected<void, IoError> check_csr_shape(const fs::path& data_dir, const DiskGraphMeta& meta,
                                             const SegmentCsr& csr, PendingChecks* pending) {
  if (auto ok = check_count(data_dir / "node_slots.bin", "nodes", meta.node_count, csr.node_slots.len()); !ok) return ok;
  if (auto ok = check_count(data_dir / "edge_endpoints.bin", "edges", meta.edge_count, csr.edge_endpoints.len()); !ok) {
    return ok;
  }
  const fs::path out_file = data_dir / "out_offsets.bin";
  const fs::path in_file = data_dir / "in_offsets.bin";
  if (pending != nullptr) {
    auto outgoing = DeferredOffsetsCheck::of(out_file, csr.out_offsets, csr.out_edges.len());
    auto incoming = DeferredOffsetsCheck::of(in_file, csr.in_offsets, csr.in_edges.len());
    if (outgoing && incoming) {
      pending->start([outgoing = std::move(*outgoing), incoming = std::move(*incoming)]() -> std::expected<void, IoError> {
        if (auto ok = outgoing.run(); !ok) return ok;
        return incoming.run();
      });
      return {};
    }
  }
  if (auto ok = check_offsets(out_file, csr.out_offsets.as_slice(), csr.out_edges.len()); !ok) return ok;
  return check_offsets(in_file, csr.in_offsets.as_slice(), csr.in_edges.len());
}

}  // namespace ombrel::graph::storage::disk
