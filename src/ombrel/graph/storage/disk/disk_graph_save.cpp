/*
 * Writes the graph as a complete snapshot into a folder other than the ones it reads from. Saving
 * first refreshes the property indexes, then carries their files over and verifies the copies,
 * then writes the node, edge and index arrays with pending slots folded in. Manifest, checksums
 * and metadata come last because they are derived from files already in place. Each step returns
 * its error at once, so a failed save can leave a partly filled folder behind.
 */
#include <algorithm>
#include <array>
#include <set>
#include <shared_mutex>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "ombrel/graph/io/io_error.hpp"
#include "ombrel/graph/storage/disk/disk_graph.hpp"
#include "ombrel/graph/storage/disk/index_naming.hpp"
#include "ombrel/graph/storage/disk/overflow_file.hpp"
#include "ombrel/graph/storage/disk/property_index_state.hpp"
#include "ombrel/graph/storage/disk/segment_manifest.hpp"

namespace ombrel::graph::storage::disk {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunkRecords = 8192;
constexpr std::array<std::string_view, 2> kCarriedPrefixes = {kTypedPrefix, kGlobalPrefix};

// Views the records as bytes without copying. The in-memory layout of T thereby becomes the file
// format, so changing the fields of a record type changes the files that are written.
template <class T>
std::span<const std::uint8_t> raw(std::span<const T> records) {
  return {reinterpret_cast<const std::uint8_t*>(records.data()), records.size() * sizeof(T)};
}

// Writes `count` records produced by `record(i)` to a new file at `path`, 8192 at a time.
template <class T, class Record>
std::expected<void, IoError> stream_records(const fs::path& path, std::size_t count, Record&& record) {
  auto file = mapped::create_private_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  std::vector<T> chunk;
  chunk.reserve(std::min(count, kChunkRecords));
  // A count of 20000 is written as chunks of 8192, 8192 and 3616 records, so memory use stays at
  // one chunk however large the array is. A count of 0 skips the loop and leaves an empty file,
  // which still exists for later steps.
  for (std::size_t start = 0; start < count; start += kChunkRecords) {
    chunk.clear();
    const std::size_t end = std::min(count, start + kChunkRecords);
    for (std::size_t i = start; i < end; ++i) chunk.push_back(record(i));
    if (auto ok = mapped::write_all(*file, raw(std::span<const T>(chunk))); !ok) return ok;
  }
  return {};
}

bool regular_file(const fs::directory_entry& entry, std::error_code& ec) {
  // symlink_status does not follow links, so a symbolic link is not regular even when it points to
  // a regular file.
  return entry.symlink_status(ec).type() == fs::file_type::regular;
}

// Copies the persistent property index files of `source` into `target`, skipping `excluded`
// names; folders that do not exist or are `target` itself are skipped.
std::expected<void, IoError> carry_index_files(const fs::path& source, const fs::path& target,
                                               const std::set<std::string>& excluded) {
  std::error_code ec;
  // A source that is itself a symbolic link is skipped as well, since its status is not that of a
  // directory. Copying a folder onto itself is ruled out before the loop starts.
  if (!fs::is_directory(fs::symlink_status(source, ec)) || same_dir(source, target)) return {};
  fs::directory_iterator it(source, ec);
  // The error code serves both the loop and the exit: a failed step ends the loop, and the test
  // after it reports the failure instead of passing off a partial copy as complete.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool regular = regular_file(*it, ec);
    if (ec) break;
    if (!regular || excluded.contains(name)) continue;
    if (std::none_of(kCarriedPrefixes.begin(), kCarriedPrefixes.end(), [&](auto p) { return name.starts_with(p); })) {
      continue;
    }
    // The kernel's copy gives up when a signal arrives; the copy starts over.
    do {
      fs::copy_file(it->path(), target / name, fs::copy_options::overwrite_existing, ec);
    } while (ec == std::errc::interrupted);
    if (ec) break;
  }
  if (ec) return std::unexpected(fs_error(ec));
  return {};
}

// Every typed bundle in `seg` opens whole as the index of its pair.
std::expected<void, IoError> check_typed_bundles(const fs::path& seg) {
  auto pairs = scan_data_dir(seg);
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  for (const auto& [node_type, property] : *pairs) {
    auto opened = PropertyIndex::open_at(typed_paths(seg, node_type, property), IndexIdentity::typed(node_type, property));
    if (!opened) return std::unexpected(std::move(opened.error()));
    // The open has two kinds of failure: an error, and success without an index. The second means
    // that part of the bundle is missing, and it must fail the save too.
    if (!*opened) return std::unexpected(invalid_property_index("typed v2 bundle is incomplete"));
  }
  return {};
}

// Every global metadata file in `seg` is a regular file naming its own property, whose
// bundle opens whole.
std::expected<void, IoError> check_global_bundles(const fs::path& seg) {
  std::error_code ec;
  fs::directory_iterator it(seg, ec);
  // A missing folder holds no bundles and passes; other errors leave the loop unentered and are
  // reported at the end.
  if (ec == std::errc::no_such_file_or_directory) return {};
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() < kGlobalPrefix.size() || !name.starts_with(kGlobalPrefix) || !name.ends_with(kMetaSuffix)) continue;
    const bool regular = regular_file(*it, ec);
    if (ec) break;
    if (!regular) return std::unexpected(invalid_property_index("global v2 metadata path is not a regular file"));
    auto meta = read_v2_meta(it->path());
    if (!meta) return std::unexpected(std::move(meta.error()));
    if (meta->kind != static_cast<std::uint8_t>(IndexIdentity::Kind::Global)) {
      return std::unexpected(invalid_property_index("global filename contains typed metadata"));
    }
    const IndexIdentity identity = IndexIdentity::global(meta->property);
    // The file name is recomputed from the property recorded inside the metadata. A file copied or
    // renamed to another property's name is caught here, before its bundle is opened under the
    // wrong identity.
    if (name != digest_stem(kGlobalPrefix, identity) + std::string(kMetaSuffix)) {
      return std::unexpected(invalid_property_index("global v2 metadata digest does not match its filename"));
    }
    auto opened = PropertyIndex::open_at(global_paths(seg, meta->property), identity);
    if (!opened) return std::unexpected(std::move(opened.error()));
    if (!*opened) return std::unexpected(invalid_property_index("global v2 bundle is incomplete"));
  }
  if (ec) return std::unexpected(fs_error(ec));
  return {};
}

template <class T>
std::expected<void, IoError> save_array(MmapOrVec<T>& array, const fs::path& path) {
  return array.save_to_file(path);
}

}  // namespace

// Reads through node_slot rather than copying the base array, so patched slots and the tail end up
// in one flat file indexed by node.
std::expected<void, IoError> DiskGraph::save_logical_node_slots(const fs::path& path) const {
  return stream_records<DiskNodeSlot>(path, node_slot_bound(), [&](std::size_t i) {
    return node_slot(static_cast<std::uint32_t>(i));
  });
}

std::expected<void, IoError> DiskGraph::save_logical_edge_endpoints(const fs::path& path) const {
  return stream_records<EdgeEndpoints>(path, edge_bound(), [&](std::size_t i) {
    return edge_endpoint(static_cast<std::uint32_t>(i));
  });
}

std::expected<SegmentManifest, IoError> DiskGraph::build_single_segment_manifest(const fs::path& data_dir) const {
  SegmentSummary summary = SegmentSummary::create(0, 0);
  summary.node_id_hi = static_cast<std::uint32_t>(node_count_);
  summary.edge_count = edge_count_;
  // Types of the CSR come from the index, and overflow adds those that arrived after it was built.
  // Removed overflow edges are skipped, so a type that lives only on them is not listed.
  for (const std::uint64_t type : conn_type_index_types_.as_slice()) summary.conn_types.insert(type);
  for (const auto& [node, list] : overflow_out_) {
    for (const CsrEdge& entry : list) {
      if (entry.edge == kNone || entry.edge >= edge_bound() || tombstones_.contains(entry.edge)) continue;
      summary.conn_types.insert(edge_endpoint(entry.edge).conn_type);
    }
  }
  for (const auto& [type, store] : column_stores_) {
    if (store != nullptr) summary.node_type_counts[type.value] = store->row_count();
  }
  std::set<std::pair<std::uint64_t, std::uint64_t>> indexed;
  const auto add_indexed = [&](std::string_view node_type, std::string_view property) {
    // Pairs are identified by the hashes of both names. A pair found both in memory and on disk is
    // therefore added once, and the set has to be shared by the two passes below.
    const std::pair hashes{fnv1a64(node_type), fnv1a64(property)};
    if (indexed.insert(hashes).second) {
      summary.indexed_prop_ranges.emplace_back(hashes.first, hashes.second, StringBloomPlaceholder{});
    }
  };
  {
    const PropertyIndexState& state = *index_state_;
    // The shared lock guards the typed index map during the loop and ends with this block, so it
    // is not held while the folder is scanned.
    const std::shared_lock lock(state.typed_mutex);
    for (const auto& [pair, index] : state.property_indexes) {
      if (index != nullptr) add_indexed(pair.first, pair.second);
    }
  }
  // Scans the target folder, so index files must have been carried there before the manifest is
  // built.
  auto bundles = scan_data_dir(data_dir);
  if (!bundles) return std::unexpected(std::move(bundles.error()));
  for (const auto& [node_type, property] : *bundles) add_indexed(node_type, property);
  SegmentManifest manifest;
  manifest.append(std::move(summary));
  return manifest;
}

std::expected<void, IoError> DiskGraph::save_to_dir(const fs::path& dir) {
  if (auto written = clear_arenas_or_io_error(); !written) return std::unexpected(std::move(written.error()));
  const fs::path seg = dir / kSegmentDir;
  const fs::path own_snapshot = data_dir_.has_parent_path() ? data_dir_.parent_path() : data_dir_;
  // Saving there would overwrite files that this graph still reads. The test covers the snapshot
  // folder, its segment folder and the live folder, and it runs before any folder is created.
  if (same_dir(dir, own_snapshot) || same_dir(seg, data_dir_) || same_dir(seg, live_dir())) {
    return std::unexpected(io::io_error(
        io::IoKind::InvalidInput,
        fmt::format("cannot save a disk graph into its own snapshot directory {}: save into the staging folder of "
                    "a new generation (or another empty folder) and publish it instead",
                    dir.string())));
  }
  if (auto ok = create_dirs(seg); !ok) return ok;

  // The refresh must come before the copying, so that the files carried over are the current ones.
  // The error is rewrapped to name the failed stage while its code and source are kept.
  if (auto refreshed = refresh_persistent_indexes(); !refreshed) {
    const IoError& error = refreshed.error();
    return std::unexpected(
        IoError{error.code, fmt::format("property index rebuild failed: {}", error.message()), error.source});
  }
  // Later copies overwrite earlier ones of the same name, so the order sets precedence: the opened
  // data folder first, then the retired workspaces, and the current workspace last, whose files
  // win. The same exclusion set applies to all of them, so a withdrawn index cannot return from an
  // older folder.
  const std::set<std::string> excluded = withdrawn_index_files();
  if (auto ok = carry_index_files(data_dir_, seg, excluded); !ok) return ok;
  for (const auto& retired : retired_workspaces_) {
    if (auto ok = carry_index_files(retired->segment_dir, seg, excluded); !ok) return ok;
  }
  if (workspace_ != nullptr) {
    if (auto ok = carry_index_files(workspace_->segment_dir, seg, excluded); !ok) return ok;
  }
  // The checks run on the target, after the last copy, so they cover the mix of files that the
  // snapshot will really contain.
  if (auto ok = check_typed_bundles(seg); !ok) return ok;
  if (auto ok = check_global_bundles(seg); !ok) return ok;

  if (auto ok = save_logical_node_slots(seg / "node_slots.bin"); !ok) return ok;
  if (auto ok = save_array(out_offsets_, seg / "out_offsets.bin"); !ok) return ok;
  if (auto ok = save_array(out_edges_, seg / "out_edges.bin"); !ok) return ok;
  if (auto ok = save_array(in_offsets_, seg / "in_offsets.bin"); !ok) return ok;
  if (auto ok = save_array(in_edges_, seg / "in_edges.bin"); !ok) return ok;
  if (auto ok = save_logical_edge_endpoints(seg / "edge_endpoints.bin"); !ok) return ok;
  // The index arrays are written at their logical lengths rather than copied, so spare room
  // at the end of a live file never becomes records of the saved one.
  if (!conn_type_index_types_.empty()) {
    if (auto ok = save_array(conn_type_index_types_, seg / "conn_type_index_types.bin"); !ok) return ok;
    if (auto ok = save_array(conn_type_index_offsets_, seg / "conn_type_index_offsets.bin"); !ok) return ok;
    if (auto ok = save_array(conn_type_index_sources_, seg / "conn_type_index_sources.bin"); !ok) return ok;
  }
  if (!peer_count_types_.empty()) {
    if (auto ok = save_array(peer_count_types_, seg / "peer_count_types.bin"); !ok) return ok;
    if (auto ok = save_array(peer_count_offsets_, seg / "peer_count_offsets.bin"); !ok) return ok;
    if (auto ok = save_array(peer_count_entries_, seg / "peer_count_entries.bin"); !ok) return ok;
  }
  // Written to the snapshot folder itself, beside the segment folder. One file holds both
  // directions, so it is needed as soon as either has entries, and no file is written when both
  // are empty.
  if (!overflow_out_.empty() || !overflow_in_.empty()) {
    auto packed = encode_overflow_file(overflow_out_, overflow_in_);
    if (!packed) return std::unexpected(std::move(packed.error()));
    if (auto ok = mapped::write_private_file(dir / kOverflowFile, *packed); !ok) return ok;
  }
  if (auto ok = edge_properties_.save_to(seg, next_edge_idx_); !ok) return ok;
  // Taken from the folder, so it has to follow save_to, which puts the property files there.
  const EdgePropertyStoreMeta edge_meta = EdgePropertyStore::meta_for(seg);

  auto manifest = build_single_segment_manifest(seg);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  if (auto ok = manifest->save_to(dir); !ok) return ok;
  // The in-memory segment list changes only after the manifest has been written, so a failure up
  // to that point leaves it as it was. The move empties the manifest's list, which must not be
  // used afterwards.
  segments_ = std::move(manifest->segments);
  sealed_nodes_bound_ = static_cast<std::uint32_t>(node_count_);
  // Checksums are computed once the arrays and the manifest are written, and the metadata that
  // records them comes last. A file changed after this point would no longer match its checksum.
  auto checksums = array_checksums(dir, seg);
  if (!checksums) return std::unexpected(std::move(checksums.error()));
  return write_metadata_to(dir, edge_meta, *checksums);
}

}  // namespace ombrel::graph::storage::disk
