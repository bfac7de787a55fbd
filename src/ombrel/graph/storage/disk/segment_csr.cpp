/*
 * Loads a snapshot's graph arrays by mapping their files read-only, whether the snapshot is flat
 * or split into segments. load_csr_for_layout picks the route: a flat snapshot or a single segment
 * is loaded with the lengths, sizes and checksums from the metadata, while several segments take
 * their lengths from the file sizes and are then merged. Both routes run through load_arrays,
 * which is handed the way to load a required array and loads the optional ones itself. A
 * compressed array is first unpacked into the cache directory, and the copy is mapped.
 */
#include "ombrel/graph/storage/disk/segment_csr.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <limits>
#include <map>
#include <string>

#include <fmt/format.h>

#include "common/fs/read_file.hpp"
#include "ombrel/graph/io/io_error.hpp"
#include "ombrel/graph/io/portable_container.hpp"
#include "ombrel/graph/storage/disk/directory.hpp"
#include "ombrel/graph/storage/disk/segment_manifest.hpp"
#include "ombrel/graph/storage/detail/io_failures.hpp"

namespace ombrel::graph::storage::disk {

namespace fs = std::filesystem;
using mapped::MapMode;

namespace {

// Numbers the temporary copies so that two loads in one process do not share a name; the process
// id in the name keeps processes apart.
std::atomic<std::uint64_t> g_cache_copies{0};

using detail::invalid_data;

// Appends instead of replacing an extension, so a dot already in the base name is kept: node_slots
// becomes node_slots.bin.zst.
fs::path with_ext(const fs::path& base, const char* ext) {
  fs::path out = base;
  out += ext;
  return out;
}

// Whether `path` exists; a lookup failure other than "not found" is returned.
std::expected<bool, IoError> file_present(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // Absence is an answer here, not an error; otherwise a missing .bin would end the load before
  // .bin.zst is tried. Other failures, such as a denied permission, are passed on and not taken
  // for absence.
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(fs_error(ec));
  return fs::exists(status);
}

std::expected<std::uint64_t, IoError> size_of(const fs::path& path) {
  std::error_code ec;
  const std::uint64_t size = fs::file_size(path, ec);
  if (ec) return std::unexpected(fs_error(ec));
  return size;
}

// Decompresses `zst` into `cache_dir` under its name without ".zst". The copy is written to a
// private temporary name and renamed into place, so a copy another loader maps is replaced,
// never rewritten under it. Returns the copy's path and its size.
std::expected<std::pair<fs::path, std::uint64_t>, IoError> decompress_to_cache(const fs::path& zst,
                                                                              const fs::path& cache_dir) {
  if (auto ok = create_dirs(cache_dir); !ok) return std::unexpected(std::move(ok.error()));
  auto packed = common::fs::read_file(zst);
  if (!packed) return std::unexpected(IoError{packed.error(), {}, std::nullopt});
  auto bytes = io::zstd_decompress({reinterpret_cast<const std::uint8_t*>(packed->data()), packed->size()});
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  packed->clear();
  // out_edges.bin.zst becomes out_edges.bin; a repeated .zst ending is stripped as well.
  std::string name = zst.filename().string();
  while (name.ends_with(".zst")) name.resize(name.size() - 4);
  // A file called just .zst leaves nothing, and the copy still needs a name.
  if (name.empty()) name = "data";
  // Only the file name is kept, so arrays of the same name from different directories need
  // different cache directories, or one copy would replace the other.
  const fs::path target = cache_dir / name;
  // Placed beside the target because a rename cannot cross file systems. A name looks like
  // .out_edges.bin.tmp-4211-0.
  const fs::path temp = cache_dir / fmt::format(".{}.tmp-{}-{}", name, ::getpid(), g_cache_copies.fetch_add(1));
  // A failed write or rename deletes the temporary file, so that partial copies do not pile up in
  // the cache.
  if (auto ok = mapped::write_private_file(temp, *bytes); !ok) {
    (void)::unlink(temp.c_str());
    return std::unexpected(std::move(ok.error()));
  }
  if (auto ok = mapped::rename_file(temp, target); !ok) {
    (void)::unlink(temp.c_str());
    return std::unexpected(std::move(ok.error()));
  }
  // The size is that of the unpacked bytes; load_with_inferred_len works out its record count from
  // it.
  return std::pair{target, static_cast<std::uint64_t>(bytes->size())};
}

IoError missing_array(const fs::path& base) {
  return invalid_data(fmt::format("disk graph array {} is missing: neither {}.bin nor {}.bin.zst exists",
                                  base.filename().string(), base.string(), base.string()));
}

// Used for a plain file that has some bytes but no whole record, when there is no compressed file
// to turn to.
IoError partial_record(const fs::path& path, std::uint64_t size, std::size_t width) {
  return invalid_data(fmt::format("disk graph array {} holds {} bytes, less than one {}-byte record",
                                  path.string(), size, width));
}

// `len` counts records, not bytes.
template <class T>
std::expected<MmapOrVec<T>, IoError> map_records(const fs::path& path, std::size_t len) {
  return MmapOrVec<T>::load_mapped(path, len, MapMode::kReadOnly);
}

}  // namespace

template <class T>
std::expected<MmapOrVec<T>, IoError> load_raw_or_zst(const fs::path& base, std::size_t len, const fs::path& cache_dir) {
  // A length of zero needs no file, so the absence of one goes unnoticed here.
  if (len == 0) return MmapOrVec<T>();
  const fs::path plain = with_ext(base, ".bin");
  auto has_plain = file_present(plain);
  if (!has_plain) return std::unexpected(std::move(has_plain.error()));
  // The plain file wins when both exist, which spares the unpacking; the compressed one is then
  // not looked at.
  if (*has_plain) return map_records<T>(plain, len);
  const fs::path packed = with_ext(base, ".bin.zst");
  auto has_packed = file_present(packed);
  if (!has_packed) return std::unexpected(std::move(has_packed.error()));
  // The caller expects at least one record, so the absence of both files is an error, unlike in
  // load_with_inferred_len.
  if (!*has_packed) return std::unexpected(missing_array(base));
  auto copy = decompress_to_cache(packed, cache_dir);
  if (!copy) return std::unexpected(std::move(copy.error()));
  return map_records<T>(copy->first, len);
}

template <class T>
std::expected<MmapOrVec<T>, IoError> load_with_inferred_len(const fs::path& base, const fs::path& cache_dir) {
  const fs::path plain = with_ext(base, ".bin");
  auto has_plain = file_present(plain);
  if (!has_plain) return std::unexpected(std::move(has_plain.error()));
  std::uint64_t plain_size = 0;
  if (*has_plain) {
    auto size = size_of(plain);
    if (!size) return std::unexpected(std::move(size.error()));
    plain_size = *size;
    // Whole records only: 20 bytes of 8-byte records map as 2, and the last 4 bytes are left out.
    // A plain file without one whole record does not end the search; the compressed file is tried
    // next.
    if (const std::uint64_t n = plain_size / sizeof(T); n > 0) return map_records<T>(plain, n);
  }
  const fs::path packed = with_ext(base, ".bin.zst");
  auto has_packed = file_present(packed);
  if (!has_packed) return std::unexpected(std::move(has_packed.error()));
  if (!*has_packed) {
    // Some bytes but no whole record is refused, while a plain file that is empty or absent means
    // an empty array.
    if (plain_size > 0) return std::unexpected(partial_record(plain, plain_size, sizeof(T)));
    return MmapOrVec<T>();
  }
  auto copy = decompress_to_cache(packed, cache_dir);
  if (!copy) return std::unexpected(std::move(copy.error()));
  const std::uint64_t n = copy->second / sizeof(T);
  if (n == 0) return MmapOrVec<T>();
  return map_records<T>(copy->first, n);
}

// Optional arrays are looked for only as plain .bin files, so no cache directory is needed. An
// absent or empty file gives an empty array; other lookup failures are returned.
template <class T>
std::expected<MmapOrVec<T>, IoError> load_raw_or_zst_optional(const fs::path& base) {
  const fs::path plain = with_ext(base, ".bin");
  std::error_code ec;
  const std::uint64_t size = fs::file_size(plain, ec);
  if (ec == std::errc::no_such_file_or_directory || (!ec && size == 0)) return MmapOrVec<T>();
  if (ec) return std::unexpected(fs_error(ec));
  return map_records<T>(plain, size / sizeof(T));
}

// The templates are defined in this source file, so other sources can link only against the record
// types instantiated here; a new type needs a line of its own.
template std::expected<MmapOrVec<DiskNodeSlot>, IoError> load_raw_or_zst(const fs::path&, std::size_t, const fs::path&);
template std::expected<MmapOrVec<std::uint64_t>, IoError> load_raw_or_zst(const fs::path&, std::size_t, const fs::path&);
template std::expected<MmapOrVec<CsrEdge>, IoError> load_raw_or_zst(const fs::path&, std::size_t, const fs::path&);
template std::expected<MmapOrVec<EdgeEndpoints>, IoError> load_raw_or_zst(const fs::path&, std::size_t,
                                                                         const fs::path&);
template std::expected<MmapOrVec<DiskNodeSlot>, IoError> load_with_inferred_len(const fs::path&, const fs::path&);
template std::expected<MmapOrVec<std::uint64_t>, IoError> load_with_inferred_len(const fs::path&, const fs::path&);
template std::expected<MmapOrVec<CsrEdge>, IoError> load_with_inferred_len(const fs::path&, const fs::path&);
template std::expected<MmapOrVec<EdgeEndpoints>, IoError> load_with_inferred_len(const fs::path&, const fs::path&);
template std::expected<MmapOrVec<std::uint64_t>, IoError> load_raw_or_zst_optional(const fs::path&);
template std::expected<MmapOrVec<std::uint32_t>, IoError> load_raw_or_zst_optional(const fs::path&);

namespace {

// Loads the six required arrays through `load`, then the six optional ones; the first
// error ends the load.
template <class Load>
std::expected<SegmentCsr, IoError> load_arrays(const fs::path& dir, Load&& load) {
  SegmentCsr csr;
  // Starts as success and keeps the first error. Once it is set, the calls below do nothing, so
  // later arrays are neither opened nor unpacked.
  std::expected<void, IoError> status;
  const auto keep = [&]<class T>(MmapOrVec<T>& field, std::expected<MmapOrVec<T>, IoError> array) {
    if (!array) {
      status = std::unexpected(std::move(array.error()));
    } else {
      field = std::move(*array);
    }
  };
  const auto required = [&]<class T>(MmapOrVec<T>& field, std::string_view stem) {
    // The loader cannot deduce the record type from its arguments, so the type of the field is
    // passed explicitly. The stem serves both as the file name without its ending and as the key
    // load_with_meta looks up.
    if (status) keep(field, load.template operator()<T>(dir / stem, stem));
  };
  const auto optional = [&]<class T>(MmapOrVec<T>& field, std::string_view stem) {
    if (status) keep(field, load_raw_or_zst_optional<T>(dir / stem));
  };
  required(csr.node_slots, "node_slots");
  required(csr.out_offsets, "out_offsets");
  required(csr.out_edges, "out_edges");
  required(csr.in_offsets, "in_offsets");
  required(csr.in_edges, "in_edges");
  required(csr.edge_endpoints, "edge_endpoints");
  optional(csr.conn_type_index_types, "conn_type_index_types");
  optional(csr.conn_type_index_offsets, "conn_type_index_offsets");
  optional(csr.conn_type_index_sources, "conn_type_index_sources");
  optional(csr.peer_count_types, "peer_count_types");
  optional(csr.peer_count_offsets, "peer_count_offsets");
  optional(csr.peer_count_entries, "peer_count_entries");
  if (!status) return std::unexpected(std::move(status.error()));
  return csr;
}

// Matters where size_t is narrower than 64 bits: a plain cast there would silently cut the length.
std::expected<std::size_t, IoError> checked_len(std::uint64_t len) {
  if (len > std::numeric_limits<std::size_t>::max()) return std::unexpected(invalid_data("array length out of range"));
  return static_cast<std::size_t>(len);
}

// The arrays of `dir` (the snapshot `snapshot_dir` or its one segment) with the six lengths
// recorded in `meta`, checked against the sizes and checksums it records.
std::expected<SegmentCsr, IoError> load_with_meta(const fs::path& snapshot_dir, const fs::path& dir,
                                                  const DiskGraphMeta& meta, const fs::path& cache_dir,
                                                  PendingChecks* pending) {
  // File sizes are compared first, before an array is unpacked or mapped.
  if (auto sized = check_array_sizes(dir, meta); !sized) return std::unexpected(std::move(sized.error()));
  // The names must match the stems in load_arrays, because `at` throws on one it does not find.
  const std::map<std::string_view, std::uint64_t> lengths = {
      {"node_slots", meta.node_slots_len}, {"out_offsets", meta.out_offsets_len},
      {"out_edges", meta.out_edges_len},   {"in_offsets", meta.in_offsets_len},
      {"in_edges", meta.in_edges_len},     {"edge_endpoints", meta.edge_endpoints_len}};
  auto csr = load_arrays(dir, [&]<class T>(const fs::path& base, std::string_view stem)
                                  -> std::expected<MmapOrVec<T>, IoError> {
    auto len = checked_len(lengths.at(stem));
    if (!len) return std::unexpected(std::move(len.error()));
    return load_raw_or_zst<T>(base, *len, cache_dir);
  });
  if (!csr) return csr;
  // Checksums come last because they are given the loaded arrays; `pending` is handed on for
  // checks that run beside the load.
  if (auto ok = verify_array_checksums(snapshot_dir, dir, *csr, meta.array_crc32c, pending); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return csr;
}

}  // namespace

// No metadata is consulted: the length of a required array is its file size divided by the record
// size, and one with no file comes back empty.
std::expected<SegmentCsr, IoError> SegmentCsr::load_from(const fs::path& seg_dir, const fs::path& cache_dir) {
  return load_arrays(seg_dir, [&]<class T>(const fs::path& base, std::string_view)
                                  -> std::expected<MmapOrVec<T>, IoError> {
    return load_with_inferred_len<T>(base, cache_dir);
  });
}

std::expected<std::pair<fs::path, SegmentCsr>, IoError> load_csr_for_layout(const fs::path& dir,
                                                                            const DiskGraphMeta& meta,
                                                                            const fs::path& cache_dir,
                                                                            PendingChecks* pending) {
  // Version 0 has the arrays directly in the snapshot directory; other versions have them in
  // segment directories.
  if (meta.csr_layout_version == 0) {
    auto csr = load_with_meta(dir, dir, meta, cache_dir, pending);
    if (!csr) return std::unexpected(std::move(csr.error()));
    return std::pair{dir, std::move(*csr)};
  }
  const auto segments = enumerate_segment_dirs(dir);
  if (segments.empty()) {
    return std::unexpected(io::io_error(io::IoKind::Other,
                                        fmt::format("csr_layout_version={} but no seg_NNN/ directory found under {}",
                                                    meta.csr_layout_version, dir.string())));
  }
  // Each segment keeps its decompressed copies in a cache folder of its own.
  const auto cache_of = [&](const fs::path& seg) { return cache_dir / seg.filename(); };
  // A single segment fits the metadata's one set of lengths, so it goes through the same size and
  // checksum checks as a flat snapshot. `dir` still names the snapshot, while `seg` is where the
  // arrays lie.
  if (segments.size() == 1) {
    const fs::path& seg = segments.front().second;
    auto csr = load_with_meta(dir, seg, meta, cache_of(seg), pending);
    if (!csr) return std::unexpected(std::move(csr.error()));
    return std::pair{seg, std::move(*csr)};
  }
  // The metadata gives one length per array, not one per segment, so here the lengths come from
  // the files. A failure in one segment ends the whole load.
  std::vector<SegmentCsr> loaded;
  loaded.reserve(segments.size());
  for (const auto& [number, seg] : segments) {
    auto csr = SegmentCsr::load_from(seg, cache_of(seg));
    if (!csr) return std::unexpected(std::move(csr.error()));
    loaded.push_back(std::move(*csr));
  }
  auto merged = merge_segments(loaded);
  if (!merged) return std::unexpected(std::move(merged.error()));
  // The merged arrays come from several directories; the path returned with them is that of the
  // first segment listed.
  return std::pair{segments.front().second, std::move(*merged)};
}

}  // namespace ombrel::graph::storage::disk
