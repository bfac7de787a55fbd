/*
 * Saves a graph to a path: a disk-backed graph goes to the directory snapshot writer, and any
 * other becomes one portable file. A portable save takes the writer lease, checks that the target
 * is still the file the graph came from, brings the columns in line with the nodes, and encodes
 * all sections in memory. The bytes go to a temporary file beside the target, which is synced and
 * then renamed over it, so the target is replaced in one step. The order of the encoded sections
 * is their order in the file, and the head in front of them carries their sizes and digests.
 * Thread-local hooks and faults let a caller act at set moments of a save or force it to fail.
 */
#include "ombrel/graph/io/graph_writer_lease.hpp"
#include "ombrel/graph/io/portable_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "ombrel/datatypes/codec/record_codecs.hpp"
#include "ombrel/graph/dir_graph/columnar_rebuild.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/io/disk/metadata_sidecars.hpp"
#include "ombrel/graph/io/disk/snapshot_writer.hpp"
#include "ombrel/graph/io/file_metadata.hpp"
#include "ombrel/graph/io/graph_file_identity.hpp"
#include "ombrel/graph/io/optional_sections.hpp"
#include "ombrel/graph/io/portable_container.hpp"
#include "ombrel/graph/io/text_index_section.hpp"
#include "ombrel/graph/io/vector_index_section.hpp"
#include "ombrel/graph/io/topology_codec.hpp"
#include "ombrel/graph/io/topology_frames.hpp"
#include "ombrel/graph/io/wal_guard.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"
#include "ombrel/graph/storage/column_store/column_kind.hpp"
#include "ombrel/graph/storage/column_store/packed_columns.hpp"
#include "ombrel/graph/storage/storage_mode.hpp"
#include "ombrel/graph/storage/interner_slots.hpp"

namespace ombrel::graph::io {
namespace {

namespace codec = datatypes::codec;
using dir_graph::DirGraph;
using Buffer = std::vector<std::uint8_t>;

// Shared by all threads of the process. Together with the process id it gives concurrent saves
// different temporary names.
std::atomic<std::uint64_t> SAVE_COUNTER{0};
// Held per thread, so a fault set on one thread leaves saves on other threads alone.
thread_local std::optional<SaveStage> tls_save_fault;
thread_local std::optional<std::pair<SaveMoment, std::function<void()>>> tls_save_hook;

void run_hook(SaveMoment moment) {
  if (tls_save_hook && tls_save_hook->first == moment) tls_save_hook->second();
}


SaveError io_failure(const IoError& error) { return SaveError{SaveError::Kind::Io, error.message()}; }

// An empty optional never equals a stage, so without a fault set this is false for both stages.
bool injected(SaveStage stage) { return tls_save_fault == stage; }

// --- Columns.
bool columns_need_rebuild(const DirGraph& graph) {
  // The stores can be written as they stand only if three things hold: the nodes of each type own
  // rows 0, 1, 2 and so on in node order, the titles held in the records agree with the title
  // column, and no store has rows left over. The first mismatch ends the scan and asks for a
  // rebuild.
  const auto& stores = graph.backend.column_stores();
  if (stores.empty()) return true;
  std::unordered_map<storage::InternedKey, std::uint32_t, storage::InternedKeyHash> seen;
  std::uint64_t nodes = 0;
  for (const std::uint32_t node : graph.backend.node_indices()) {
    const storage::NodeData* record = graph.backend.node_weight(node);
    if (record == nullptr) continue;
    ++nodes;
    const auto row = record->properties.columnar_row();
    const storage::ColumnStore* store = storage::find_store(stores, record->node_type);
    // `seen` starts at 0 for each type and counts up per node. Two nodes of one type with rows 0
    // and 1 pass, while rows 1 and 0 fail at the first node. The increment is part of the test, so
    // it must run exactly once per node.
    if (!row || store == nullptr || *row != seen[record->node_type]++) return true;
    // A null title in the record is not compared with the column.
    if (record->title.is_null()) continue;
    const auto* titles = store->title_column();
    const auto stored = titles != nullptr ? titles->get(*row) : std::nullopt;
    if (!stored || *stored != record->title) return true;
  }
  // Finds rows that no node owns, including those of a type without nodes: 3 matched nodes against
  // stores holding 4 rows in total asks for a rebuild.
  std::uint64_t rows = 0;
  for (const auto& entry : stores) rows += entry.second->row_count();
  return rows != nodes;
}

// Has to run before encode_graph, which writes the stores as it finds them. Stores that already
// fit are not rebuilt and only get the chance to spill.
std::expected<void, SaveError> prepare_columns(DirGraph& graph) {
  if (!columns_need_rebuild(graph)) {
    dir_graph::maybe_spill_columns(graph);
    return {};
  }
  if (auto rebuilt = dir_graph::rebuild_column_stores(graph); !rebuilt) {
    return std::unexpected(SaveError{SaveError::Kind::Io, rebuilt.error().message()});
  }
  return {};
}

using NamedStores = std::vector<std::pair<std::string_view, storage::SharedColumnStore>>;

// Runs before anything is encoded. A key without a registered name would otherwise just be missing
// from column_kinds, so the save stops here and names the type.
std::expected<void, IoError> check_registered_keys(const DirGraph& graph, const NamedStores& stores) {
  for (const auto& [type, store] : stores) {
    for (const storage::InternedKey key : store->schema()->keys()) {
      if (graph.interner.try_resolve(key)) continue;
      return std::unexpected(io_error(
          IoKind::InvalidData,
          fmt::format("ColumnStore for type '{}' contains unregistered InternedKey {}; refusing to serialize an unknown "
                      "property name",
                      type, key.value)));
    }
  }
  return {};
}

std::map<std::string, std::string> column_kinds(const DirGraph& graph, const storage::ColumnStore& store) {
  std::map<std::string, std::string> kinds;
  const auto keys = store.schema()->keys();
  // A key's position in the schema is also the slot of its column, so both lookups use the same
  // index.
  for (std::size_t slot = 0; slot < keys.size(); ++slot) {
    const auto* column = store.column(static_cast<std::uint16_t>(slot));
    const auto name = graph.interner.try_resolve(keys[slot]);
    // A schema slot without a column adds no entry, so the map can be smaller than the schema.
    if (column == nullptr || !name) continue;
    kinds.emplace(std::string(*name), std::string(storage::column_store::kind_name(column->kind())));
  }
  return kinds;
}

// --- Sections.
std::expected<Buffer, IoError> compressed(std::expected<Buffer, codec::CodecError> payload) {
  // Takes the encoder's result as it is, failure included, so that callers can nest encoding and
  // compression in one expression.
  if (!payload) return std::unexpected(codec_io_error(IoKind::Other, std::move(payload.error())));
  return zstd_compress(*payload);
}

// The pointer borrows from the storage inside `graph` and is valid only while that storage stays
// in place. It is null both when flattening fails and when the innermost storage is neither memory
// nor mapped, so callers have to test it.
const storage::StableGraph* table_graph(DirGraph& graph) {
  if (auto flattened = graph.backend.flatten_fork(); !flattened) return nullptr;
  const auto& storage = graph.backend.innermost().storage();
  if (const auto* memory = std::get_if<std::shared_ptr<storage::MemoryGraph>>(&storage)) {
    return &(*memory)->tables().graph();
  }
  if (const auto* mapped = std::get_if<std::shared_ptr<storage::mapped::MappedGraph>>(&storage)) {
    return &(*mapped)->tables().graph();
  }
  return nullptr;
}

std::expected<Buffer, IoError> topology_section(DirGraph& graph) {
  const storage::StableGraph* tables = table_graph(graph);
  if (tables == nullptr) return std::unexpected(io_error(IoKind::Other, "the graph's storage has no node table"));
  // Both scopes work through their lifetime and must outlive the encode call below. Properties are
  // left out of the topology because the column sections carry them.
  storage::SerializeInternerScope names(graph.interner);
  storage::StripPropertiesScope stripped;
  auto encoded = encode_topology_in_runs(*tables);
  if (!encoded) return std::unexpected(codec_io_error(IoKind::Other, std::move(encoded.error())));
  return compress_topology_frames(encoded->payload, encoded->run_starts, encoded->records_per_run);
}

// The two members describe each other: the metadata holds the size of each section in the list.
// Adding a section means updating both, and the metadata is complete only when encode_graph
// returns.
struct EncodedGraph {
  std::vector<StoredSection> sections;  // file order
  FileMetadata metadata;
};

std::expected<void, IoError> add_optional_sections(const DirGraph& graph, EncodedGraph& encoded) {
  const auto add = [&](std::string name, std::expected<Buffer, IoError> bytes, std::uint64_t& size)
      -> std::expected<void, IoError> {
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // `size` refers to a field of the metadata, so the head and the section list change together.
    // The length is taken before the next line moves the bytes away.
    size = bytes->size();
    encoded.sections.push_back(StoredSection{std::move(name), std::move(*bytes)});
    return {};
  };
  FileMetadata& m = encoded.metadata;
  // The order of these blocks is the order in the file: embeddings, timeseries, secondary labels,
  // vector index, text index. The load side lists its sizes in the same order, so a change here
  // needs one there.
  if (!graph.embeddings.empty()) {
    if (auto added = add("embeddings", compressed(codec::encode_bounded(embedding_records(graph))),
                         m.embeddings_compressed_size);
        !added) {
      return added;
    }
  }
  if (!graph.node_timeseries.empty()) {
    if (auto added = add("timeseries", compressed(codec::encode_bounded(timeseries_records(graph))),
                         m.timeseries_compressed_size);
        !added) {
      return added;
    }
  }
  auto labels = disk::encode_secondary_label_index(graph);
  if (!labels) return std::unexpected(io_error(IoKind::Other, std::move(labels.error())));
  // Two levels are tested: the outer result reports a failure, while an empty inner value means
  // there are no labels to write, which leaves the section out.
  if (*labels) {
    if (auto added = add("secondary_labels", zstd_compress(**labels), m.secondary_labels_compressed_size); !added) {
      return added;
    }
  }
  // The index caches: a graph without a built index writes no section and records size 0.
  const auto add_index = [&](std::string name, std::expected<std::optional<Buffer>, IoError> payload,
                             std::uint64_t& size) -> std::expected<void, IoError> {
    if (!payload) return std::unexpected(std::move(payload.error()));
    if (!*payload) return {};
    return add(std::move(name), zstd_compress(**payload), size);
  };
  if (auto added = add_index("vector_index", encode_vector_indexes(graph), m.vector_index_compressed_size); !added) {
    return added;
  }
  return add_index("text_index", encode_text_indexes(graph), m.text_index_compressed_size);
}

std::expected<EncodedGraph, IoError> encode_graph(DirGraph& graph) {
  if (injected(SaveStage::Encode)) return std::unexpected(os_error(EIO));
  NamedStores stores = dir_graph::column_stores_by_name(graph);
  if (auto checked = check_registered_keys(graph, stores); !checked) return std::unexpected(std::move(checked.error()));
  EncodedGraph encoded;
  // Encoding the topology can flatten a fork in the graph's backend, so it is done before the
  // metadata is taken from the graph. Its section is also the first in the file.
  auto topology = topology_section(graph);
  if (!topology) return std::unexpected(std::move(topology.error()));
  encoded.metadata = FileMetadata::from_graph(graph);
  encoded.metadata.topology_compressed_size = topology->size();
  encoded.sections.push_back(StoredSection{"topology", std::move(*topology)});
  // Sorting by type name fixes the section order whatever order the stores were returned in:
  // 'City' is written before 'Person'.
  std::sort(stores.begin(), stores.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [type, store] : stores) {
    auto packed = storage::column_store::write_packed_with_codec(*store, graph.interner, true);
    if (!packed) return std::unexpected(std::move(packed.error()));
    auto bytes = zstd_compress(*packed);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // The compressed size is read here, before the bytes are moved into the section list.
    // Descriptor and section are appended in the same pass, so both lists keep the same order.
    encoded.metadata.column_sections.push_back(
        PortableColumnSection{std::string(type), bytes->size(), store->row_count(), column_kinds(graph, *store)});
    encoded.sections.push_back(StoredSection{"columns:" + std::string(type), std::move(*bytes)});
  }
  if (auto optional = add_optional_sections(graph, encoded); !optional) return std::unexpected(std::move(optional.error()));
  // Digests are built once the list is complete; a section appended after this line would have
  // none in the head.
  encoded.metadata.section_digests = build_section_digests(encoded.sections);
  return encoded;
}

// --- The file.
std::filesystem::path parent_of(const std::filesystem::path& target) { return target.parent_path(); }

// Opens the next free temporary name beside the target, never through a link.
std::expected<std::pair<int, std::filesystem::path>, IoError> create_temp_file(const std::filesystem::path& target) {
  const std::string prefix = save_temp_prefix(target);
  for (;;) {
    // For target 'a.omb', process 4242 and counter 7 the name is 'a.omb.tmp.4242.7'. Each attempt
    // uses up a number, so a retry never asks for the same name again.
    const std::string name = fmt::format("{}{}.{}", prefix, ::getpid(), SAVE_COUNTER.fetch_add(1));
    const std::filesystem::path path = parent_of(target).empty() ? std::filesystem::path(name) : parent_of(target) / name;
    // O_EXCL makes the open fail when the name exists, even as a dangling link, so a file already
    // there is not overwritten. The mode 0666 is narrowed by the process umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return std::pair{fd, path};
    // These two codes point to the target's folder being missing or not a folder, so the message
    // names the target and not the temporary file.
    if (errno == ENOTDIR || errno == ENOENT) return std::unexpected(io_context("saving the graph to", target.string(), os_error(errno)));
    // EEXIST is the one error that goes round the loop, which then tries the next number.
    if (errno != EEXIST) return std::unexpected(io_context("creating the temporary file", path.string(), os_error(errno)));
  }
}

// write may take fewer bytes than offered: if 10 of 25 are accepted, the next round offers the
// other 15. An interrupted call is repeated with the same span, and an empty span succeeds without
// a call.
std::expected<void, IoError> write_all(int fd, Bytes bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error(errno));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, IoError> write_file(int fd, const EncodedGraph& encoded) {
  const std::string head = portable_metadata_json(encoded.metadata);
  // The header records the length of the JSON behind it, so the JSON has to be rendered first.
  Buffer front = encode_container_header(static_cast<std::uint32_t>(head.size()));
  front.insert(front.end(), head.begin(), head.end());
  if (auto written = write_all(fd, front); !written) return written;
  for (const StoredSection& section : encoded.sections) {
    if (auto written = write_all(fd, section.bytes); !written) return written;
  }
  // The check is computed from the header and JSON exactly as written, which is why `front` is
  // kept until the sections are out. It goes last, where the loader looks for it.
  if (auto written = write_all(fd, encode_head_check(front)); !written) return written;
  // The content must reach storage before the rename makes it the target; otherwise a crash could
  // leave the target's name on a file with incomplete data.
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(os_error(errno));
  }
  return {};
}

std::expected<void, IoError> rename_over(const std::filesystem::path& temp, const std::filesystem::path& target) {
  // The forced failure comes before the real rename, so the target stays untouched and the caller
  // takes its usual cleanup path.
  if (injected(SaveStage::Rename)) return std::unexpected(io_context("renaming the saved graph to", target.string(), os_error(EIO)));
  // rename replaces an existing target in one step but works only within one file system, which is
  // why the temporary file is made in the target's own folder.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    return std::unexpected(io_context("renaming the saved graph to", target.string(), os_error(errno)));
  }
  return {};
}

// The new name is an entry in the folder, so the folder is synced too. Errors are ignored because
// the file is already published and the save can no longer be taken back.
void sync_parent(const std::filesystem::path& target) {
  if (parent_of(target).empty()) return;
  const int fd = ::open(parent_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The temporary file is written whole before the cancel is decided, and the decision is
// asked once: a save either stops with nothing published or publishes.
std::expected<void, SaveError> write_and_publish(const EncodedGraph& encoded, const std::filesystem::path& target,
                                                 const std::function<bool()>& may_publish) {
  // Done before this save creates its own temporary file, so the sweep cannot meet it.
  sweep_stale_save_temps(target);
  auto temp = create_temp_file(target);
  if (!temp) return std::unexpected(io_failure(temp.error()));
  const auto [fd, path] = *temp;
  auto written = write_file(fd, encoded);
  // The descriptor is closed whether or not the write succeeded. A close error counts only after a
  // good write, so an earlier error is not replaced by a later one.
  const bool closed = ::close(fd) == 0;
  if (written && !closed) written = std::unexpected(os_error(errno));
  // A full disk shows here: name the graph it was writing.
  if (!written) written = std::unexpected(io_context("writing the graph to", target.string(), written.error()));
  run_hook(SaveMoment::BeforePublish);
  // After a failed write the callback is not asked, and the write error is reported instead of a
  // cancel. An empty callback means the save may publish.
  if (written && may_publish && !may_publish()) {
    ::unlink(path.c_str());
    return std::unexpected(SaveError{SaveError::Kind::Refused, std::string(kSaveCancelled)});
  }
  // A rename failure lands in the same variable as a write failure, so the branch below removes
  // the temporary file for both.
  if (written) written = rename_over(path, target);
  if (!written) {
    ::unlink(path.c_str());
    return std::unexpected(io_failure(written.error()));
  }
  sync_parent(target);
  run_hook(SaveMoment::AfterPublish);
  return {};
}

// A shared graph is copied; a disk storage copy continues the writer lineage, so a lease the
// original holds on the target is the save's own.
std::expected<void, SaveError> make_private(std::shared_ptr<DirGraph>& graph) {
  // The pointer is taken by reference: after a copy the caller's pointer names the private graph,
  // while other holders keep the old one.
  if (auto own = dir_graph::make_dir_graph_mut_preserving_lineage(graph); !own) {
    return std::unexpected(SaveError{SaveError::Kind::Io, own.error().message()});
  }
  return {};
}

// A portable graph file cannot replace a folder; a disk graph directory is made as one.
std::string directory_refusal(const DirGraph& graph, const std::filesystem::path& path) {
  const std::string_view mode = storage::storage_mode_name(storage::storage_mode_of(graph.backend));
  return fmt::format(
      "cannot save this {} graph to '{}': it is a directory, and a {} graph is saved as one portable file. Save it "
      "to a file path, or create a disk graph in a new directory with `DirGraph::new_disk` and load the data into it.",
      mode, path.string(), mode);
}

// The file's stamp as the graph records it; none when nothing is there.
std::expected<std::optional<dir_graph::PortableSource>, IoError> source_at(const std::filesystem::path& path) {
  // There are three outcomes: an error when the stamp cannot be taken, an empty value when there
  // is no file, and otherwise the identity, size and modification time.
  auto stamp = file_stamp(path);
  if (!stamp) return std::unexpected(std::move(stamp.error()));
  if (!stamp->has_value()) return std::nullopt;
  const FileStamp& s = **stamp;
  return dir_graph::PortableSource{path, s.size, s.device, s.inode, s.mtime_seconds, s.mtime_nanos};
}

// Paths are left out on purpose, since one file can be reached by different spellings;
// check_unchanged has already settled that both name the same file.
bool same_stamp(const dir_graph::PortableSource& a, const dir_graph::PortableSource& b) {
  return a.size == b.size && a.device == b.device && a.inode == b.inode && a.mtime_seconds == b.mtime_seconds &&
         a.mtime_nanos == b.mtime_nanos;
}

// A graph loaded from (or saved to) `path` may overwrite it only while the file is the one it
// came from: another process that saved in between would otherwise lose its change.
std::expected<void, SaveError> check_unchanged(const DirGraph& graph, const std::filesystem::path& path) {
  // A graph that came from no portable file has nothing to compare with and may write to any path.
  if (!graph.portable_source.has_value()) return {};
  std::error_code ec;
  // Saving to a different file is not restricted. The result is also false when the comparison
  // fails, as for a path that does not exist, and the save then goes on.
  if (!std::filesystem::equivalent(graph.portable_source->path, path, ec)) return {};
  auto now = source_at(path);
  if (!now) return std::unexpected(io_failure(now.error()));
  // A file that vanished after the comparison above gives an empty stamp and is refused like a
  // changed one.
  if (now->has_value() && same_stamp(**now, *graph.portable_source)) return {};
  return std::unexpected(SaveError{SaveError::Kind::Refused, fmt::format(kChangedSinceLoad, path.string())});
}

// The save of a portable file under the path's writer lease, so that two processes never
// write it at once; the graph then records the file it wrote.
std::expected<void, SaveError> save_portable(DirGraph& graph, const std::filesystem::path& path,
                                             const SaveOptions& options) {
  // Declared at function scope so that the lease covers the check, the write and the reading of
  // the new stamp. It stays empty when the caller already holds one.
  std::optional<GraphWriterLease> lease;
  if (!options.lease_held) {
    auto taken = GraphWriterLease::acquire_labeled(path, kSaveLeaseWait, std::nullopt);
    // Only a holder refuses: a lock file that cannot be made beside the target means the
    // save's own file cannot be either, and that failure names what went wrong.
    if (!taken && taken.error().holder) {
      return std::unexpected(SaveError{SaveError::Kind::Refused, taken.error().error.message()});
    }
    if (taken) lease.emplace(std::move(*taken));
  }
  // Checked only once the lease is settled, because another holder could still replace the file
  // while this save waits.
  if (auto unchanged = check_unchanged(graph, path); !unchanged) return unchanged;
  // This and the column step change the graph and have to precede encode_graph, which builds both
  // the head and the sections from it.
  dir_graph::populate_index_keys(graph);
  if (auto columns = prepare_columns(graph); !columns) return columns;
  auto encoded = encode_graph(graph);
  if (!encoded) return std::unexpected(io_failure(encoded.error()));
  if (auto published = write_and_publish(*encoded, path, options.may_publish); !published) return published;
  auto written = source_at(path);
  // The stamp changes only after a successful publish; earlier returns keep the old one. If the
  // new file's stamp cannot be read, no source is recorded, but the save still succeeds because
  // the file is in place.
  graph.portable_source = written ? *written : std::nullopt;
  return {};
}

}  // namespace

// A refusal with the message 'busy' prints as Refused("busy").
std::string SaveError::debug() const {
  return fmt::format("{}(\"{}\")", kind == Kind::Io ? "Io" : "Refused", message);
}

// The kind is dropped: a refusal and an I/O failure both become IoKind::Other, and only the
// message tells them apart.
IoError save_io_error(const SaveError& error) { return io_error(IoKind::Other, error.message); }

std::string save_temp_prefix(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  // A path such as 'out/' or 'out/..' has no file name to build on and gets the fixed prefix,
  // while 'out/a.omb' gives 'a.omb.tmp.'.
  if (name.empty() || name == "." || name == "..") return "graph.omb.tmp.";
  return name.string() + ".tmp.";
}

std::expected<void, SaveError> save_graph_with(std::shared_ptr<DirGraph>& graph, const std::filesystem::path& path,
                                               const SaveOptions& options) {
  // Comes first because the later steps alter the graph they save, rebuilding columns, filling
  // index keys and recording the source, and other holders of a shared graph must not see that.
  if (auto made = make_private(graph); !made) return made;
  // Placed before the branch so that it applies to disk and portable saves alike.
  if (auto guarded = guard_write_ahead_log(*graph, path); !guarded) return guarded;
  // Of the options only keep_generations reaches a disk save; the lease flag and the publish
  // callback matter to portable saves alone.
  if (graph->backend.innermost().disk() != nullptr) {
    if (auto saved = disk::save_disk(*graph, path, options.keep_generations); !saved) {
      return std::unexpected(SaveError{SaveError::Kind::Io, saved.error()});
    }
    return {};
  }
  // Found out before the lease is taken or anything is encoded. If the test itself fails it counts
  // as no directory, and the later steps report what is wrong.
  if (std::error_code ec; std::filesystem::is_directory(path, ec)) {
    return std::unexpected(SaveError{SaveError::Kind::Io, directory_refusal(*graph, path)});
  }
  return save_portable(*graph, path, options);
}

ScopedSaveHook::ScopedSaveHook(SaveMoment moment, std::function<void()> action) {
  // There is one hook per thread: a second one replaces the first, and the destructor clears the
  // slot without bringing back an earlier hook.
  tls_save_hook.emplace(moment, std::move(action));
}
ScopedSaveHook::~ScopedSaveHook() { tls_save_hook.reset(); }

// Works like the hook: one fault per thread, in force until the object is destroyed.
ScopedSaveFault::ScopedSaveFault(SaveStage stage) { tls_save_fault = stage; }
ScopedSaveFault::~ScopedSaveFault() { tls_save_fault.reset(); }

}  // namespace ombrel::graph::io
