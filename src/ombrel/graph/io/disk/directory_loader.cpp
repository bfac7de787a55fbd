/*
 * Turns a disk graph directory into a DirGraph whose backend is a DiskGraph. load_disk_dir picks
 * the snapshot directory, starts the checksum checks and hands over to load_snapshot, which fills
 * one graph in a fixed order: metadata, interned names, disk storage, then the contents built on
 * them, such as type lists, schemas, columns and sidecars. The order matters because later steps
 * read the graph's interner, backend and node type metadata. The checks share a PendingChecks
 * object with the load, and their refusal outranks the load's own. Unusable legacy index files and
 * connectivity data are passed over rather than refused.
 */
#include "ombrel/graph/io/disk/directory_loader.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>

#include <fmt/format.h>

#include "common/json/decode.hpp"
#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/dir_graph/spill_registry.hpp"
#include "ombrel/graph/dir_graph/type_metadata.hpp"
#include "ombrel/graph/io/apply_metadata.hpp"
#include "ombrel/graph/io/disk/framed_sidecar.hpp"
#include "ombrel/graph/io/disk/legacy_index_sidecars.hpp"
#include "ombrel/graph/io/disk/metadata_sidecars.hpp"
#include "ombrel/graph/io/disk/unified_columns.hpp"
#include "ombrel/graph/io/legacy_references.hpp"
#include "ombrel/graph/io/load_timing.hpp"
#include "ombrel/graph/io/optional_sections.hpp"
#include "ombrel/graph/storage/disk/disk_graph.hpp"
#include "ombrel/graph/storage/disk/disk_graph_meta.hpp"
#include "ombrel/graph/storage/disk/generation.hpp"
#include "ombrel/graph/storage/disk/id_index_file.hpp"
#include "ombrel/graph/storage/disk/pending_checks.hpp"
#include "ombrel/graph/storage/disk/snapshot_checksums.hpp"
#include "ombrel/graph/storage/disk/type_index_file.hpp"
#include "ombrel/graph/io/detail/invalid_data.hpp"

namespace ombrel::graph::io::disk {
namespace {

namespace fs = std::filesystem;
namespace codec = datatypes::codec;
using dir_graph::DirGraph;
using storage::InternedKey;

using io::detail::invalid;

// Only presence counts, so a variable set to an empty string or to 0 also switches its option on.
bool env_set(const char* name) { return std::getenv(name) != nullptr; }

// A missing file and a decoder that succeeds without a value both leave `target` as it was, while
// a read or decode error is returned. A decoded value replaces the whole map and is not merged
// into it.
template <class Map, class Decode>
std::expected<void, IoError> replace_from_sidecar(const fs::path& path, Map& target, Decode decode) {
  if (!path_exists(path)) return {};
  auto bytes = read_decompressed(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto decoded = decode(ByteSpan(*bytes));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  if (*decoded) target = Map((*decoded)->begin(), (*decoded)->end());
  return {};
}

// A snapshot without the metadata file loads with the graph untouched, and its two type metadata
// sidecars are then not read either. Otherwise the record is completed first and applied in one
// step at the end, so a refusal on the way leaves the graph as it was.
std::expected<void, IoError> load_metadata(const fs::path& s, DirGraph& graph) {
  const fs::path path = s / storage::disk::kSnapshotMetadataFile;
  if (!path_exists(path)) return {};
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto metadata = read_metadata_record({reinterpret_cast<const char*>(bytes->data()), bytes->size()});
  if (!metadata) return std::unexpected(std::move(metadata.error()));
  // A record without a storage mode is accepted. One that has a mode must name disk, and a mode
  // that recorded_storage_mode rejects is an error too.
  if (metadata->storage_mode) {
    auto mode = recorded_storage_mode(*metadata);
    if (!mode) return std::unexpected(std::move(mode.error()));
    if (*mode != storage::StorageMode::Disk) {
      return std::unexpected(invalid(fmt::format(
          "disk graph metadata records storage mode '{}', but this is a disk-graph directory, whose only valid mode "
          "is 'disk'. Refusing to load a graph whose metadata contradicts its own layout — restore metadata.json from "
          "a backup or rebuild the graph.",
          *metadata->storage_mode)));
    }
  }
  // The sidecars overwrite the maps inside the record, so where both carry type metadata the
  // sidecar's version reaches the graph. Both reads therefore have to come before apply_to_with,
  // which takes the record by move.
  if (auto read = replace_from_sidecar(s / "node_type_metadata.bin.zst", metadata->node_type_metadata,
                                       decode_node_type_metadata);
      !read) {
    return read;
  }
  if (auto read = replace_from_sidecar(s / "connection_type_metadata.bin.zst", metadata->connection_type_metadata,
                                       decode_connection_type_metadata);
      !read) {
    return read;
  }
  apply_to_with(std::move(*metadata), graph, false);
  return {};
}

// Each key is derived from its name, so a name whose key collides with another's makes
// try_register fail, and the load is refused. Names registered before the failing one stay in the
// interner.
std::expected<void, IoError> register_names(DirGraph& graph, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    if (auto registered = graph.interner.try_register(InternedKey::from_name(name), name); !registered) {
      return std::unexpected(collision_io_error(std::move(registered.error())));
    }
  }
  return {};
}

// The framed binary file wins when present: a damaged one is an error and does not fall back to
// interner.json. With neither file the load goes on with no names added.
std::expected<void, IoError> load_interner(const fs::path& s, DirGraph& graph) {
  if (path_exists(s / "interner.bin.zst")) {
    auto bytes = read_decompressed(s / "interner.bin.zst");
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // The buffer's capacity goes along with its bytes because disk_frame_payload limits both.
    auto names = decode_disk_frame<InternerNames>(*bytes, bytes->capacity());
    if (!names) return std::unexpected(std::move(names.error()));
    return register_names(graph, names->names);
  }
  if (!path_exists(s / "interner.json")) return {};
  auto bytes = read_file(s / "interner.json");
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto object = common::json::decode<std::map<std::string, std::string>>(
      {reinterpret_cast<const char*>(bytes->data()), bytes->size()});
  if (!object) return std::unexpected(invalid(object.error().message()));
  std::vector<std::string> names;
  // The keys of the JSON object are dropped, since register_names derives each key again from the
  // name itself.
  for (auto& [key, name] : *object) names.push_back(std::move(name));
  return register_names(graph, names);
}

// Needs the disk backend and the interned names in place. Scanning the slots upwards leaves each
// list in ascending order: with slots 0 and 2 alive as type A and slot 1 dead, the result is A:
// [0, 2]. A slot whose type key the interner cannot resolve appears in no list.
std::unordered_map<std::string, std::vector<std::uint32_t>> type_lists_from_slots(const DirGraph& graph) {
  std::unordered_map<std::string, std::vector<std::uint32_t>> lists;
  const storage::disk::DiskGraph& disk = *graph.backend.disk();
  for (std::uint32_t i = 0, bound = disk.node_slot_bound(); i < bound; ++i) {
    const auto slot = disk.node_slot(i);
    if (!slot.alive()) continue;
    if (const auto name = graph.interner.try_resolve(InternedKey{slot.node_type})) lists[std::string(*name)].push_back(i);
  }
  return lists;
}

// The legacy sidecar's map, or none for any failure: such a sidecar is only a cache.
template <class Read>
auto legacy_index(const fs::path& path, const storage::StringInterner& interner, Read read)
    -> std::optional<typename std::decay_t<decltype(*read(ByteSpan{}, interner))>::value_type> {
  if (!path_exists(path)) return std::nullopt;
  auto bytes = read_decompressed(path);
  if (!bytes) return std::nullopt;
  auto decoded = read(*bytes, interner);
  if (!decoded || !*decoded) return std::nullopt;
  return std::move(**decoded);
}

// Three sources are tried in turn: the type index base, the legacy sidecar and a scan of the node
// slots. An error from the base refuses the load, while a base without a value moves on to the
// next source. A legacy sidecar that cannot be used costs no more than the scan.
std::expected<void, IoError> load_type_indices(const fs::path& s, DirGraph& graph) {
  const StageTimer timer = stage_timer();
  auto base = storage::disk::load_type_index_base(s, graph.interner);
  if (!base) return std::unexpected(std::move(base.error()));
  if (*base) {
    graph.type_indices = storage::TypeIndexStore::from_base(std::move(*base));
  } else if (auto lists = legacy_index(s / "type_indices.bin.zst", graph.interner, read_type_indices_bin)) {
    graph.type_indices.replace_with(std::move(*lists));
  } else {
    graph.type_indices.replace_with(type_lists_from_slots(graph));
  }
  log_stage("type_indices_load", timer);
  return {};
}

// Works like load_type_indices but has no last resort: when neither the base nor the legacy
// sidecar gives an index, graph.id_indices stays as it was and the load still succeeds. A legacy
// file with a General block also ends this way, since read_id_indices_bin returns no value for it.
std::expected<void, IoError> load_id_indices(const fs::path& s, DirGraph& graph) {
  const StageTimer timer = stage_timer();
  auto base = storage::disk::IdIndexBase::load_from(s, graph.interner);
  if (!base) return std::unexpected(std::move(base.error()));
  if (*base) {
    graph.id_indices = storage::IdIndexStore::from_base(std::move(*base));
  } else if (auto indexes = legacy_index(s / "id_indices.bin.zst", graph.interner, read_id_indices_bin)) {
    graph.id_indices.replace_with(std::move(*indexes));
  }
  log_stage("id_indices_load", timer);
  return {};
}

// Returns nothing because a failed read is ignored and merely leaves the cache uninstalled. The
// triples are read only when the environment variable asks for it and the graph has no such cache
// yet.
void load_connectivity(const fs::path& s, DirGraph& graph) {
  const StageTimer timer = stage_timer();
  if (env_set("OMBREL_EAGER_TYPE_CONNECTIVITY") && !dir_graph::has_type_connectivity_cache(graph)) {
    auto triples = read_type_connectivity_bin(s, graph);
    // The test for an empty list matters in a graph without edges: connectivity_is_fabricated
    // returns false there, so an empty list would otherwise be installed.
    if (triples && *triples && !(*triples)->empty() && !connectivity_is_fabricated(**triples, graph)) {
      dir_graph::install_type_connectivity(graph, std::move(**triples));
    }
  }
  log_stage("type_connectivity_load", timer);
}

// Errors are returned as they come, and load_disk_sidecars turns them into the refusal that names
// embeddings.bin.zst. graph.embeddings is assigned only after the rebuilt stores were accepted, so
// a bad file leaves it alone.
std::expected<void, IoError> read_sidecars(const fs::path& dir, DirGraph& graph) {
  if (path_exists(dir / "embeddings.bin.zst")) {
    auto bytes = read_decompressed(dir / "embeddings.bin.zst");
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto records = decode_disk_frame<codec::EmbeddingStoresMap>(*bytes, bytes->capacity());
    if (!records) return std::unexpected(std::move(records.error()));
    auto stores = validate_and_rebuild_embedding_norms(std::move(*records));
    if (!stores) return std::unexpected(std::move(stores.error()));
    graph.embeddings = std::move(*stores);
  }
  return {};
}

// A refusal that names `file`, the file or folder of the snapshot it came from, unless its
// text already names it; the place goes after the text, which stays as it was.
IoError in_file(const fs::path& file, IoError error) {
  // This is a plain substring test, so a text that names a file inside a folder also counts as
  // naming the folder: with `file` as /g, an error that mentions /g/x.bin is returned unchanged.
  if (error.message().find(file.string()) != std::string::npos) return error;
  error.detail = fmt::format("{} (in '{}')", error.message(), file.string());
  return error;
}

// What the load reads after the storage is open: indexes, column stores, sidecars.
std::expected<void, IoError> load_contents(const fs::path& s, DirGraph& graph, bool scan_references,
                                           storage::disk::PendingChecks& pending) {
  // Both fallbacks inside need earlier work of load_snapshot: the legacy reader resolves type keys
  // through the interner, and the slot scan reads graph.backend.
  if (auto loaded = load_type_indices(s, graph); !loaded) return std::unexpected(in_file(s / "type_indices.bin", loaded.error()));
  if (auto rebuilt = rebuild_disk_type_schemas(graph); !rebuilt) return std::unexpected(in_file(s, rebuilt.error()));
  if (auto loaded = load_disk_column_stores(s, graph); !loaded) return std::unexpected(in_file(s, loaded.error()));
  dir_graph::defer_index_rebuild_from_keys(graph);
  // Reading every node and edge is left to directories that may hold legacy references; it
  // walks the adjacency, so the checks of the arrays end first.
  if (scan_references) {
    // load_disk_dir calls finish on the same object again after the load, so finish has to bear a
    // second call.
    if (auto checked = pending.finish(); !checked) return std::unexpected(std::move(checked.error()));
    if (auto normalised = normalize_complete_snapshot(graph, std::nullopt); !normalised) {
      return std::unexpected(in_file(s, normalised.error()));
    }
  }
  if (auto loaded = load_id_indices(s, graph); !loaded) return std::unexpected(in_file(s / "id_indices.bin", loaded.error()));
  load_connectivity(s, graph);
  if (auto loaded = load_disk_sidecars(s, graph); !loaded) return std::unexpected(in_file(s, loaded.error()));
  dir_graph::defer_index_rebuild_from_keys(graph);
  if (auto built = dir_graph::build_connection_types_cache(graph); !built) {
    return std::unexpected(collision_io_error(std::move(built.error())));
  }
  return {};
}

// Shared by verify_files and load_disk_sidecars, so a checksum mismatch and a decoding failure
// give the same advice. Only the message of `error` is carried over, into a new error made by
// invalid().
IoError corrupt_sidecar(std::string_view file, const IoError& error) {
  return invalid(fmt::format("disk graph sidecar '{}' exists but is corrupt ({}); refusing to load the graph with "
                             "this data silently missing. Restore '{}' from a backup, rebuild the graph, or delete "
                             "the file to load without it.",
                             file, error.message(), file));
}

// The sidecars a graph loads without once they are deleted, as their corruption refusal offers.
constexpr std::string_view kDeletableSidecars[] = {"embeddings.bin.zst", "timeseries.bin.zst",
                                                   "secondary_labels.bin.zst"};

// Every file the snapshot's checksum list names is there and holds the bytes it was saved with;
// a deletable sidecar may be gone. The deletable sidecars and the compressed files are checked
// before the load reads any file, the others beside the load, as a check started on `pending`.
std::expected<void, IoError> verify_files(const fs::path& s, storage::disk::PendingChecks& pending) {
  auto meta = storage::disk::read_disk_graph_meta(s);
  if (!meta) return std::unexpected(io_context("reading", (s / storage::disk::kMetaFile).string(), meta.error()));
  // A reference into `meta`, so each entry erased in the loop is also gone from the list handed to
  // start_snapshot_file_checks.
  storage::disk::ArrayChecksums& listed = meta->array_crc32c;
  for (const std::string_view sidecar : kDeletableSidecars) {
    const auto entry = listed.find(std::string(sidecar));
    if (entry == listed.end()) continue;
    // The entry is copied into a list of its own before the erase invalidates the iterator. The
    // erase comes ahead of the existence test, so that a deleted sidecar is not looked for by the
    // later checks either.
    const storage::disk::ArrayChecksums one{*entry};
    listed.erase(entry);
    if (!path_exists(s / sidecar)) continue;
    if (auto checked = storage::disk::verify_snapshot_files(s, one); !checked) {
      return std::unexpected(corrupt_sidecar(sidecar, checked.error()));
    }
  }
  return storage::disk::start_snapshot_file_checks(s, std::move(listed), pending);
}

// The graph of snapshot `s` of directory `root`, read while `pending` checks its files.
std::expected<SharedGraph, IoError> load_snapshot(const fs::path& root, const fs::path& s,
                                                  storage::disk::ArrayChecks checks,
                                                  storage::disk::PendingChecks& pending) {
  auto graph = std::make_shared<DirGraph>();
  StageTimer timer = stage_timer();
  if (auto loaded = load_metadata(s, *graph); !loaded) {
    return std::unexpected(in_file(s / storage::disk::kSnapshotMetadataFile, std::move(loaded.error())));
  }
  log_stage("metadata_json", timer);
  timer = stage_timer();
  if (auto loaded = load_interner(s, *graph); !loaded) {
    return std::unexpected(in_file(s / "interner.bin.zst", std::move(loaded.error())));
  }
  log_stage("interner_load", timer);
  timer = stage_timer();
  auto disk = storage::disk::DiskGraph::load_from_dir(s, checks, &pending);
  if (!disk) return std::unexpected(in_file(s, std::move(disk.error())));
  // `s` can be the folder of one generation, whereas the root is the directory the caller asked to
  // load.
  disk->set_root_dir(root);
  log_stage("disk_graph_load", timer);
  if (env_set("OMBREL_PREFETCH")) {
    timer = stage_timer();
    disk->prefetch_hot_regions();
    log_stage("prefetch_hot_regions", timer);
  }
  // The cache directory and the legacy reference flag have to be read before *disk is moved into
  // the backend below.
  graph->spill_dirs->add(disk->cache_dir());
  const bool scan_references = disk->may_hold_legacy_references();
  graph->backend = storage::backend::GraphBackend::disk(std::move(*disk));
  if (auto loaded = load_contents(s, *graph, scan_references, pending); !loaded) return std::unexpected(std::move(loaded.error()));
  return graph;
}

}  // namespace

// The sidecars are stored one after another, so on an error the graph may already hold the
// embeddings or part of the series. load_snapshot returns the error in place of such a graph;
// another caller has to discard the graph itself.
std::expected<void, IoError> load_disk_sidecars(const fs::path& dir, DirGraph& graph) {
  const auto corrupt = corrupt_sidecar;
  if (auto read = read_sidecars(dir, graph); !read) return std::unexpected(corrupt("embeddings.bin.zst", read.error()));
  if (path_exists(dir / "timeseries.bin.zst")) {
    auto bytes = read_decompressed(dir / "timeseries.bin.zst");
    if (!bytes) return std::unexpected(corrupt("timeseries.bin.zst", bytes.error()));
    auto series = decode_disk_frame<codec::TimeseriesMap>(*bytes, bytes->capacity());
    if (!series) return std::unexpected(corrupt("timeseries.bin.zst", series.error()));
    // Cleared only once the file has been decoded, so a snapshot without the file keeps the series
    // the graph already has.
    graph.node_timeseries.clear();
    for (auto& [node, one] : *series) {
      // Without this test the cast would wrap, and node 4294967296 would be stored as node 0.
      if (node > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(corrupt("timeseries.bin.zst", invalid(fmt::format("node {} is out of range", node))));
      }
      graph.node_timeseries[static_cast<std::uint32_t>(node)] =
          schema::NodeTimeseries{std::move(one.keys), {one.channels.begin(), one.channels.end()}};
    }
  }
  if (path_exists(dir / "secondary_labels.bin.zst")) {
    auto bytes = read_decompressed(dir / "secondary_labels.bin.zst");
    if (!bytes) return std::unexpected(corrupt("secondary_labels.bin.zst", bytes.error()));
    auto decoded = decode_secondary_label_index(*bytes, graph);
    if (!decoded) return std::unexpected(corrupt("secondary_labels.bin.zst", decoded.error()));
    // A decode without a value is a refusal here, unlike in replace_from_sidecar, where it leaves
    // the target alone.
    if (!*decoded) {
      return std::unexpected(corrupt("secondary_labels.bin.zst",
                                     invalid("secondary_labels.bin.zst decompressed but its header is unrecognised")));
    }
  }
  return {};
}

// Works in two passes: all schemas are built first and only then put into the graph, so a key
// collision or a rejected key set leaves the old schemas in place. Property names registered
// before the failure remain in the interner. Types that the metadata does not list keep their
// schema.
std::expected<void, IoError> rebuild_disk_type_schemas(DirGraph& graph) {
  std::vector<std::pair<std::string, std::shared_ptr<const dir_graph::TypeSchema>>> schemas;
  for (const auto& [type, props] : *graph.node_type_metadata) {
    std::vector<InternedKey> keys;
    for (const auto& [name, kind] : props) {  // a std::map: ascending by bytes
      const InternedKey key = InternedKey::from_name(name);
      if (auto registered = graph.interner.try_register(key, name); !registered) {
        return std::unexpected(collision_io_error(std::move(registered.error())));
      }
      keys.push_back(key);
    }
    auto schema = dir_graph::TypeSchema::from_keys(keys);
    if (!schema) return std::unexpected(invalid(schema.error().message()));
    schemas.emplace_back(type, std::make_shared<const dir_graph::TypeSchema>(std::move(*schema)));
  }
  if (schemas.empty()) return {};
  auto& target = dir_graph::type_schemas_mut(graph);
  for (auto& [type, schema] : schemas) target.insert_or_assign(std::move(type), std::move(schema));
  return {};
}

// Zero counts are right for a graph without edges, so it is never called fabricated. With edges,
// counts of 0 and 0 give true, and 0 and 3 give false. An empty list then gives true as well,
// because all_of holds for no elements.
bool connectivity_is_fabricated(const std::vector<schema::ConnectivityTriple>& triples, const DirGraph& graph) {
  if (graph.backend.edge_count() == 0) return false;
  return std::all_of(triples.begin(), triples.end(), [](const auto& t) { return t.count == 0; });
}

std::expected<SharedGraph, IoError> load_disk_dir(const fs::path& dir, storage::disk::ArrayChecks checks) {
  const StageTimer total = stage_timer();
  auto resolved = storage::disk::resolve_snapshot(dir);
  if (!resolved) return std::unexpected(in_file(dir / storage::disk::kCurrentFile, std::move(resolved.error())));
  const fs::path s = resolved->load_dir;
  // This test has to come before the next one, which would also catch the case but would report
  // that the directory holds no disk graph. It applies when no generation was resolved, a
  // generations folder exists and the directory has no meta file of its own.
  if (!resolved->generation && path_exists(dir / storage::disk::kGenerationsDir) &&
      !path_exists(s / storage::disk::kMetaFile)) {
    return std::unexpected(invalid(fmt::format(
        "disk graph directory {} has generations but no {} file naming the one to load; restore {} from a backup "
        "(it holds the name of the newest complete generation followed by one newline)",
        dir.string(), storage::disk::kCurrentFile, (dir / storage::disk::kCurrentFile).string())));
  }
  if (!path_exists(s / storage::disk::kMetaFile)) {
    return std::unexpected(invalid(fmt::format("directory '{}' does not hold a disk graph: it has no {} file",
                                               dir.string(), storage::disk::kMetaFile)));
  }
  storage::disk::PendingChecks pending;
  // With any value but kVerify the checksum list is not consulted here, though `checks` and
  // `pending` still go to DiskGraph::load_from_dir. The step precedes load_snapshot because a
  // damaged deletable sidecar has to be refused before it is parsed.
  if (checks == storage::disk::ArrayChecks::kVerify) {
    if (auto verified = verify_files(s, pending); !verified) return std::unexpected(std::move(verified.error()));
  }
  auto graph = load_snapshot(dir, s, checks, pending);
  // The checks ran beside the load and are earlier in its order than anything it read: their
  // refusal is the load's, whatever the load made of the bytes meanwhile.
  if (auto checked = pending.finish(); !checked) return std::unexpected(std::move(checked.error()));
  // The load's own error goes back only now that the checks had nothing to refuse. The total time
  // is logged for successful loads alone.
  if (!graph) return graph;
  log_stage("load_disk_dir_total", total);
  return graph;
}

}  // namespace ombrel::graph::io::disk
