/*
 * Saves a disk-mode graph as a new generation of its directory. save_disk takes the writer lease,
 * opens a staging directory, has write_disk_snapshot fill it, and then publishes the stage or
 * drops it when it repeats the current generation. The snapshot compacts the live graph first, so
 * that the indexes, arrays and sidecars written afterwards agree on the final row and edge
 * numbers, and it records the checksums last. A failure before publication removes the stage;
 * after publication the graph is moved onto the resulting generation and old ones are pruned.
 */
#include "ombrel/graph/io/disk/snapshot_writer.hpp"

#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/columnar_rebuild.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/io/disk/column_sidecars.hpp"
#include "ombrel/graph/io/disk/framed_sidecar.hpp"
#include "ombrel/graph/io/disk/metadata_sidecars.hpp"
#include "ombrel/graph/io/disk/snapshot_compaction.hpp"
#include "ombrel/graph/io/disk/unified_columns.hpp"
#include "ombrel/graph/io/optional_sections.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"
#include "ombrel/graph/storage/column_store/column_kind.hpp"
#include "ombrel/graph/storage/disk/directory.hpp"
#include "ombrel/graph/storage/disk/disk_graph.hpp"
#include "ombrel/graph/storage/disk/generation.hpp"
#include "ombrel/graph/storage/disk/id_index_file.hpp"
#include "ombrel/graph/storage/disk/snapshot_checksums.hpp"
#include "ombrel/graph/storage/disk/type_index_file.hpp"

namespace ombrel::graph::io::disk {
namespace {

namespace fs = std::filesystem;
namespace codec = datatypes::codec;
using datatypes::Value;
using storage::InternedKey;
using storage::InternedKeyHash;
using storage::SharedColumnStore;
using storage::column_store::ColumnStore;
using storage::disk::DiskGraph;

// An empty store with the old store's schema, each column typed as before.
std::expected<SharedColumnStore, std::string> replacement_for(const ColumnStore& old,
                                                              const storage::StringInterner& interner) {
  storage::column_store::DeclaredTypes types;
  const auto keys = old.schema()->keys();
  // Slot numbers link the schema's keys to the columns. The second bound covers a schema with more
  // keys than the store has columns; a key without a name is left out of the declared types.
  for (std::size_t slot = 0; slot < keys.size() && slot < old.column_count(); ++slot) {
    if (const auto name = interner.try_resolve(keys[slot])) {
      types.emplace(std::string(*name),
                    std::string(storage::column_store::kind_name(old.column(static_cast<std::uint16_t>(slot))->kind())));
    }
  }
  auto made = ColumnStore::create(old.schema(), types, interner);
  if (!made) return std::unexpected(made.error().message());
  return std::make_shared<ColumnStore>(std::move(*made));
}

// Row r's id (mapped base first) and title (title column first).
Value id_of(const ColumnStore& store, std::uint32_t r) {
  std::optional<Value> id;
  // The source is chosen by its presence, not by its value: if a base exists but has no id for the
  // row, the result is null and the id column is not consulted.
  if (store.base() != nullptr) id = store.base()->get_id(r);
  else if (store.id_column() != nullptr) id = store.id_column()->get(r);
  return id.value_or(Value::null());
}

Value title_of(const ColumnStore& store, std::uint32_t r) {
  std::optional<Value> title;
  // The precedence is the reverse of id_of: an existing title column decides alone, even where it
  // has no value for this row.
  if (store.title_column() != nullptr) title = store.title_column()->get(r);
  else if (store.base() != nullptr) title = store.base()->get_title(r);
  return title.value_or(Value::null());
}

// Steps that run before the arrays are saved.
std::expected<void, std::string> prepare(dir_graph::DirGraph& graph) {
  DiskGraph& disk = *graph.backend.disk_mut();
  // The same field lookup serves all three index builds. The first failure returns before
  // save_to_dir has run.
  const auto field_of = dir_graph::indexed_field_of(graph);
  if (auto built = disk.build_global_property_index("title", field_of); !built) {
    return std::unexpected(fmt::format("title index build failed: {}", built.error().message()));
  }
  if (auto built = disk.build_global_property_index("nid", field_of); !built) {
    return std::unexpected(fmt::format("nid index build failed: {}", built.error().message()));
  }
  // Rebuilt bundles go where the save carries bundles from: the workspace's segment folder.
  if (auto refreshed = disk.refresh_persistent_indexes(std::nullopt, field_of); !refreshed) {
    return std::unexpected(fmt::format("property index rebuild failed: {}", refreshed.error().message()));
  }
  return {};
}

std::expected<void, std::string> write_sidecars(dir_graph::DirGraph& graph, const fs::path& dir,
                                                const std::string& metadata_json) {
  using Step = std::expected<void, std::string>;
  // The braced list calls all six writers, from left to right, before the loop body first runs. A
  // failing writer therefore does not stop the later ones; the loop then returns the first error
  // in list order.
  for (Step step : {write_type_connectivity_bin(dir, graph), write_interner_bin(dir, graph.interner),
                    write_unified_column_file(dir, graph), write_column_sidecars(dir, graph),
                    storage::disk::write_type_indices_bin(dir, graph.type_indices, graph.interner),
                    storage::disk::write_id_indices_bin(dir, graph.id_indices, graph.interner)}) {
    if (!step) return step;
  }
  // Embeddings and timeseries get a file only when the graph has some.
  if (!graph.embeddings.empty()) {
    if (auto written = write_compressed_disk_frame(dir, "embeddings", embedding_records(graph)); !written) return written;
  }
  if (!graph.node_timeseries.empty()) {
    if (auto written = write_compressed_disk_frame(dir, "timeseries", timeseries_records(graph)); !written) return written;
  }
  const ByteSpan bytes{reinterpret_cast<const std::uint8_t*>(metadata_json.data()), metadata_json.size()};
  // The metadata goes out after the sidecars above have succeeded. It is written as plain JSON,
  // not as a zstd stream.
  if (auto written = write_file(dir / storage::disk::kSnapshotMetadataFile, bytes); !written) {
    return std::unexpected(fmt::format("Failed to publish metadata: {}", written.error().message()));
  }
  return {};
}

}  // namespace

// Both maps have binary sidecars of their own, written by write_disk_snapshot, so the JSON need
// not carry them a second time.
void strip_heavy_metadata(FileMetadata& metadata) {
  metadata.node_type_metadata.clear();
  metadata.connection_type_metadata.clear();
}

// Rebuilds the column stores that hold rows no live node uses. It counts live nodes per type,
// prepares an empty store for each type with surplus rows, copies the live rows over in node order
// while renumbering the slots, and finally swaps the stores in. Requires disk mode.
std::expected<void, std::string> compact_disk_columns(dir_graph::DirGraph& graph) {
  DiskGraph& disk = *graph.backend.disk_mut();
  if (auto written = disk.clear_arenas(); !written) return std::unexpected(written.error().message());
  std::unordered_map<InternedKey, std::uint32_t, InternedKeyHash> live;
  const std::uint32_t bound = disk.node_slot_bound();
  for (std::uint32_t i = 0; i < bound; ++i) {
    // Counts per type, with operator[] starting a new type at zero. Dead slots are skipped.
    if (const auto slot = disk.node_slot(i); slot.alive()) ++live[InternedKey{slot.node_type}];
  }
  std::unordered_map<InternedKey, SharedColumnStore, InternedKeyHash> replacements;
  for (const auto& [type, store] : disk.column_stores()) {
    const auto found = live.find(type);
    // A store with 10 rows and 7 live nodes is rebuilt; with 10 live nodes it is kept. A type
    // without live nodes counts as 0, so its store is replaced by an empty one unless it has no
    // rows anyway.
    if ((found == live.end() ? 0 : found->second) >= store->row_count()) continue;
    auto replacement = replacement_for(*store, graph.interner);
    if (!replacement) return std::unexpected(std::move(replacement.error()));
    replacements.emplace(type, std::move(*replacement));
  }
  if (replacements.empty()) return {};
  // Declared outside the loop so that its capacity is reused from row to row.
  std::vector<storage::KeyValue> props;
  for (std::uint32_t i = 0; i < bound; ++i) {
    auto slot = disk.node_slot(i);
    const auto target = replacements.find(InternedKey{slot.node_type});
    if (!slot.alive() || target == replacements.end()) continue;
    // The disk still holds the old stores during this loop, and slot.row is still the old row
    // number, so the two belong together until the slot is rewritten below.
    const ColumnStore& old = *disk.column_stores().at(target->first);
    ColumnStore& fresh = *target->second;
    // The test depends on the store and not on the row, so either each copied row gets an id and a
    // title or none does. That keeps these columns in step with the property rows; a missing value
    // is pushed as null.
    if (old.id_column() != nullptr || old.title_column() != nullptr || old.base() != nullptr) {
      fresh.push_id(id_of(old, slot.row));
      fresh.push_title(title_of(old, slot.row));
    }
    old.row_properties_into(slot.row, props);
    auto row = fresh.push_row(props);
    if (!row) return std::unexpected(row.error().message());
    // Rows are appended densely, so live rows 0, 2 and 5 met in that order become 0, 1 and 2. The
    // first keeps its number and its slot is not written again.
    if (*row != slot.row) {
      slot.row = *row;
      disk.set_node_slot(i, slot);
    }
  }
  // Swapped in only after the loop, because each copy reads from the old store of its type.
  for (auto& [type, store] : replacements) disk.column_stores_mut()[type] = std::move(store);
  dir_graph::maybe_spill_columns(graph);
  return {};
}

// The order of the steps matters. Edges are built before compaction, compaction renumbers before
// the indexes are built, and the indexes are ready before save_to_dir. The first failing step ends
// the snapshot.
std::expected<void, std::string> write_disk_snapshot(dir_graph::DirGraph& graph, const fs::path& dir) {
  if (auto built = graph.ensure_disk_edges_built(); !built) return built;
  if (graph.backend.disk_mut() == nullptr) return std::unexpected(std::string("save_disk requires disk mode"));
  if (auto compacted = compact_for_snapshot(graph, dir); !compacted) return compacted;
  if (auto prepared = prepare(graph); !prepared) return prepared;
  if (auto saved = graph.backend.disk_mut()->save_to_dir(dir); !saved) {
    return std::unexpected(fmt::format("DiskGraph save failed: {}", saved.error().message()));
  }
  if (auto written = write_node_type_metadata_bin(dir, *graph.node_type_metadata); !written) return written;
  if (auto written = write_connection_type_metadata_bin(dir, *graph.connection_type_metadata); !written) return written;
  if (auto written = write_secondary_labels_bin(dir, graph); !written) return written;
  // Runs before from_graph, so that the metadata is taken from a graph whose index keys are filled
  // in.
  dir_graph::populate_index_keys(graph);
  FileMetadata metadata = FileMetadata::from_graph(graph);
  // Connectivity has its own sidecar, written by write_type_connectivity_bin, and is left out of
  // the JSON for that reason.
  metadata.type_connectivity.reset();
  strip_heavy_metadata(metadata);
  if (auto written = write_sidecars(graph, dir, pretty_metadata_json(metadata)); !written) return written;
  // Comes last because it records the files as they are now; a file added or changed later would
  // not match the record.
  if (auto recorded = storage::disk::record_snapshot_checksums(dir); !recorded) {
    return std::unexpected(fmt::format("Failed to record the snapshot's checksums: {}", recorded.error().message()));
  }
  return {};
}

namespace {

// The generation the save moves the graph onto: the staged one published, or, when the stage
// repeats the current generation byte for byte, the current one (and the stage is dropped).
std::expected<fs::path, std::string> publish_if_changed(storage::disk::GenerationTxn txn) {
  // A first save has no current generation to compare with and is always published.
  if (txn.current_dir.has_value()) {
    const auto repeats = storage::disk::stage_repeats(txn.stage_dir, *txn.current_dir);
    // If the comparison itself fails, the stage counts as changed and is published, so an
    // unreadable current generation does not block a save.
    if (repeats && *repeats) {
      (void)storage::disk::remove_tree(txn.stage_dir);
      return *txn.current_dir;
    }
  }
  // publish consumes the transaction, so txn must not be used after this line.
  auto published = std::move(txn).publish();
  if (!published) return std::unexpected(fmt::format("Failed to publish disk generation: {}", published.error().message()));
  return *published;
}

}  // namespace

// Nothing is staged until the lease is held and confirmed. Errors up to that point leave no stage
// behind, and errors from there until publication go through drop_stage.
std::expected<void, std::string> save_disk(dir_graph::DirGraph& graph, const fs::path& path, std::size_t keep) {
  DiskGraph* disk = graph.backend.disk_mut();
  if (disk == nullptr) return std::unexpected(std::string("save_disk requires disk mode"));
  disk->detach_ended_lineage();
  if (auto held = disk->hold_lease_on(path); !held) {
    return std::unexpected(fmt::format("Failed to acquire disk writer lock: {}", held.error().message()));
  }
  if (auto prepared = disk->prepare_mutation(); !prepared) {
    return std::unexpected(fmt::format("Failed to prepare disk workspace: {}", prepared.error().message()));
  }
  // Declared before the guard, so it is destroyed after it: the lock object outlives the guard
  // that holds its mutex.
  const std::shared_ptr<storage::disk::GraphDirectoryLock> lease = disk->lease();
  const std::lock_guard authority(lease->file_mutex);
  // Checked again under the mutex, since ownership may have ended after hold_lease_on returned.
  if (!lease->file || !lease->active) {
    return std::unexpected(std::string("Failed to retain disk publication authority: disk writer ownership has ended"));
  }
  auto txn = storage::disk::GenerationTxn::begin(path);
  if (!txn) return std::unexpected(fmt::format("Failed to begin disk generation: {}", txn.error().message()));
  // A failed save takes its half-written stage with it: after a full disk, the room it holds is
  // what the next attempt needs. Once published, the stage's name no longer exists.
  const fs::path stage = txn->stage_dir;
  // Uses the copied path because txn is moved into publish_if_changed and can no longer be asked
  // for it. The original failure is returned whether or not the removal works.
  const auto drop_stage = [&stage](std::string failure) {
    (void)storage::disk::remove_tree(stage);
    return std::unexpected(std::move(failure));
  };
  if (auto written = write_disk_snapshot(graph, txn->stage_dir); !written) return drop_stage(std::move(written.error()));
  auto published = publish_if_changed(std::move(*txn));
  if (!published) return drop_stage(std::move(published.error()));
  // From here on drop_stage is not used: the generation is already in place and stays on disk even
  // if the graph cannot be moved onto it.
  if (auto finished = graph.backend.disk_mut()->finish_generation(path, *published); !finished) {
    return std::unexpected(fmt::format("Failed to activate published disk generation: {}", finished.error().message()));
  }
  // Reclaiming room is not part of the save: a generation that cannot be removed now is
  // removed by a later save.
  (void)storage::disk::prune_generations(path, keep);
  return {};
}

}  // namespace ombrel::graph::io::disk
