/*
 * Saves and restores the column stores that the unified column metadata does not cover, one
 * compressed file per type. Writing first collects the covered type names, then packs each
 * remaining store under a directory named by type_dir_name. Loading has three stages: list_jobs
 * gathers the inputs from the graph on one thread, run_job decodes files in parallel without
 * changing the graph, and load_column_sidecars installs the results on one thread again. Schemas,
 * type metadata and stores from other sources must be in the graph before loading, because
 * list_jobs consults them.
 */
#include "ombrel/graph/io/disk/column_sidecars.hpp"

#include <tbb/parallel_for.h>

#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "common/text/display_path.hpp"
#include "ombrel/graph/dir_graph/columnar_rebuild.hpp"
#include "ombrel/graph/dir_graph/type_metadata.hpp"
#include "ombrel/graph/io/disk/column_meta_codec.hpp"
#include "ombrel/graph/io/disk/sidecar_file.hpp"
#include "ombrel/graph/io/portable_container.hpp"
#include "ombrel/graph/storage/column_store/packed_columns.hpp"
#include "ombrel/graph/storage/detail/le_bytes.hpp"
#include "ombrel/graph/storage/detail/lossy_utf8.hpp"
#include "ombrel/graph/storage/disk/directory.hpp"

namespace ombrel::graph::io::disk {
namespace {

namespace fs = std::filesystem;
using storage::InternedKey;
using storage::column_store::ColumnStore;

constexpr std::string_view kSidecarMagic = "OMBCOLv2";
// Eight bytes of magic and four of row count, so the packed store starts at byte 12.
constexpr std::size_t kSidecarHeader = 12;
constexpr char kEscape = '%';

bool needs_escape(std::string_view name) {
  // The explicit length 3 keeps the NUL and "%" in the search set; built from the bare literal,
  // the view would end after "/". "%" needs escaping because a leading one marks an encoded name.
  return name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\0%", 3)) != name.npos;
}

// Gives 0 to 15, or -1 for a character that is not a hex digit. Lower case is accepted although
// type_dir_name writes upper case.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The column metadata file whose type names the writer trusts, in its own order of preference.
std::optional<fs::path> covered_metadata(const fs::path& dir) {
  // The first existing file wins and the others are not consulted or merged: the segment directory
  // comes before the root, and within each the binary form before JSON.
  for (const fs::path& candidate : {dir / "seg_000" / "columns_meta.bin.zst", dir / "seg_000" / "columns_meta.json",
                                   dir / "columns_meta.bin.zst", dir / "columns_meta.json"}) {
    if (path_exists(candidate)) return candidate;
  }
  return std::nullopt;
}

std::expected<ColumnMetaList, std::string> read_covered(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(fmt::format("read {}: {}", common::text::display_path(path), bytes.error().message()));
  // The extension selects the decoder, matching the names listed in covered_metadata. A file that
  // exists but cannot be decoded is an error and does not lead to trying the next candidate.
  if (path.extension() == ".zst") {
    auto content = zstd_decompress(*bytes, codec_section_cap(0));
    if (!content) return std::unexpected(fmt::format("decompress columns_meta: {}", content.error().message()));
    auto records = decode_column_meta_frame(*content, content->capacity());
    if (!records) return std::unexpected(fmt::format("parse columns_meta.bin: {}", records.error().message()));
    return std::move(*records);
  }
  auto records = parse_column_meta_json({reinterpret_cast<const char*>(bytes->data()), bytes->size()});
  if (!records) return std::unexpected(fmt::format("parse columns_meta.json: {}", records.error().message()));
  return std::move(*records);
}

std::expected<void, std::string> write_one(const fs::path& cols, std::string_view name, const ColumnStore& store,
                                           const storage::StringInterner& interner) {
  const fs::path type_dir = cols / type_dir_name(name);
  // Joining an absolute path would replace `cols`, and a separator in the name would add a level;
  // either changes the parent. Unescaped, "a/b" would have the parent columns/a, while its escaped
  // form "%a%2Fb" stays directly under `cols`.
  if (type_dir.parent_path() != cols) return std::unexpected(fmt::format("Failed to create type dir: '{}' is not a plain name", name));
  if (auto made = storage::disk::create_dirs(type_dir); !made) {
    return std::unexpected(fmt::format("Failed to create type dir: {}", made.error().message()));
  }
  auto packed = storage::column_store::write_packed_with_codec(store, interner, false);
  if (!packed) return std::unexpected(fmt::format("Column pack failed: {}", packed.error().message()));
  Buffer buffer(kSidecarHeader + packed->size());
  std::memcpy(buffer.data(), kSidecarMagic.data(), kSidecarMagic.size());
  const std::uint32_t rows = store.row_count();
  // The row count sits in bytes 8 to 11 because load_packed_with_codec takes it as a separate
  // argument.
  std::memcpy(buffer.data() + 8, &rows, 4);
  // An empty container may return a null data(), which memcpy must not receive even for zero
  // bytes. The content is then the 12-byte header alone.
  if (!packed->empty()) std::memcpy(buffer.data() + kSidecarHeader, packed->data(), packed->size());
  auto compressed = compress_sidecar(buffer);
  if (!compressed) return std::unexpected(fmt::format("Column compression failed: {}", compressed.error().message()));
  if (auto written = write_file(type_dir / "columns.zst", *compressed); !written) {
    return std::unexpected(fmt::format("Failed to write columns: {}", written.error().message()));
  }
  return {};
}

// Everything a worker needs for one type, taken from the graph beforehand. The schema is shared
// and the declared types are copied, so a worker does no lookups in the graph's maps.
struct Job {
  std::string type_name;
  fs::path path;
  std::shared_ptr<const dir_graph::TypeSchema> schema;
  storage::column_store::DeclaredTypes declared;
};

// Runs on several threads at once, so it works on its own job and buffers and only reads the
// shared interner.
std::expected<ColumnStore, IoError> run_job(const Job& job, const storage::StringInterner& interner) {
  auto bytes = read_file(job.path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto content = zstd_decompress(*bytes);
  if (!content) return std::unexpected(std::move(content.error()));
  // The size test must come first: it keeps the comparison and the row count read at byte 8 inside
  // the content.
  if (content->size() < kSidecarHeader || std::memcmp(content->data(), kSidecarMagic.data(), kSidecarMagic.size()) != 0) {
    return std::unexpected(io_error(IoKind::InvalidData, pre_014_refusal("OMBCOLv1/raw column sidecar")));
  }
  const auto rows = storage::detail::read_le<std::uint32_t>(content->data() + 8);
  return storage::column_store::load_packed_with_codec(job.schema, job.declared, interner,
                                                       ByteSpan(*content).subspan(kSidecarHeader), rows);
}

Job job_for(const dir_graph::DirGraph& graph, std::string type_name, fs::path path) {
  // `type_name` is moved from here, so the lookups below use job.type_name.
  Job job{std::move(type_name), std::move(path), nullptr, {}};
  if (const auto found = graph.type_schemas->find(job.type_name); found != graph.type_schemas->end()) {
    job.schema = found->second;
  } else {
    // A type without a schema gets an empty one, so job.schema is never left null. Missing
    // metadata likewise just leaves `declared` empty.
    job.schema = std::make_shared<const dir_graph::TypeSchema>();
  }
  if (const auto found = graph.node_type_metadata->find(job.type_name); found != graph.node_type_metadata->end()) {
    job.declared.insert(found->second.begin(), found->second.end());
  }
  return job;
}

std::expected<std::vector<Job>, IoError> list_jobs(const fs::path& cols, const dir_graph::DirGraph& graph) {
  std::vector<Job> jobs;
  std::error_code ec;
  fs::directory_iterator entries(cols, ec);
  if (ec) return std::unexpected(storage::disk::fs_error(ec));
  for (const fs::directory_iterator end; entries != end; entries.increment(ec)) {
    if (ec) return std::unexpected(storage::disk::fs_error(ec));
    // symlink_status does not follow links, so a link to a directory is skipped along with plain
    // files.
    const fs::file_status status = entries->symlink_status(ec);
    if (ec) return std::unexpected(storage::disk::fs_error(ec));
    if (!fs::is_directory(status)) continue;
    const std::string raw = entries->path().filename().native();
    const std::string decoded = type_name_of_dir(raw);
    std::string name =
        storage::detail::lossy_utf8({reinterpret_cast<const std::uint8_t*>(decoded.data()), decoded.size()});
    // A type that already has a store keeps it, and its sidecar is not even opened.
    if (graph.backend.column_store(InternedKey::from_name(name)) != nullptr) continue;
    // Built from the raw entry name, since decoding and the UTF-8 replacement can change it and
    // encoding the result again might name a different entry.
    fs::path path = cols / raw / "columns.zst";
    if (!path_exists(path)) continue;
    jobs.push_back(job_for(graph, std::move(name), std::move(path)));
  }
  // A failed increment turns the iterator into the end iterator, which leaves the loop, so the
  // error has to be checked once more here. Without this a partial listing would pass as complete.
  if (ec) return std::unexpected(storage::disk::fs_error(ec));
  return jobs;
}

}  // namespace

// Encoded names start with an extra "%", and dots are then encoded too: "." becomes "%%2E", "50%"
// becomes "%50%25" and the empty name becomes "%". A name such as "a.b" needs no escape and stays
// as it is.
std::string type_dir_name(std::string_view type_name) {
  if (!needs_escape(type_name)) return std::string(type_name);
  std::string out(1, kEscape);
  for (const char c : type_name) {
    if (c == '.' || c == '/' || c == '\0' || c == kEscape) {
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out;
}

std::string type_name_of_dir(std::string_view entry_name) {
  if (entry_name.empty() || entry_name.front() != kEscape) return std::string(entry_name);
  std::string out;
  // Starts after the marker. For "%%2E", i = 1 finds "%" with two digits after it, 2 x 16 + 14 =
  // 46 gives ".", and i moves past the digits. An incomplete or non-hex escape is copied
  // literally, so "%x%zz" gives "x%zz".
  for (std::size_t i = 1; i < entry_name.size(); ++i) {
    if (entry_name[i] == kEscape && i + 2 < entry_name.size()) {
      const int hi = hex_digit(entry_name[i + 1]), lo = hex_digit(entry_name[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += entry_name[i];
  }
  return out;
}

std::expected<std::set<std::string>, std::string> types_in_columns_bin(const fs::path& dir) {
  const auto path = covered_metadata(dir);
  // No metadata file means that no type is covered, so every named store gets a sidecar.
  // Unreadable metadata is an error instead, as coverage is then unknown.
  if (!path) return std::set<std::string>{};
  auto records = read_covered(*path);
  if (!records) return std::unexpected(std::move(records.error()));
  std::set<std::string> names;
  for (auto& record : *records) names.insert(std::move(record.type_name));
  return names;
}

std::expected<void, std::string> write_column_sidecars(const fs::path& dir, const dir_graph::DirGraph& graph) {
  auto covered = types_in_columns_bin(dir);
  if (!covered) return std::unexpected(std::move(covered.error()));
  const fs::path cols = dir / "columns";
  bool made_cols = false;
  for (const auto& [name, store] : dir_graph::column_stores_by_name(graph)) {
    if (covered->contains(std::string(name))) continue;
    // The directory is created at the first uncovered type, so a fully covered graph adds no
    // `columns` entry. A later failure leaves the sidecars already written in place.
    if (!made_cols) {
      if (auto made = storage::disk::create_dirs(cols); !made) {
        return std::unexpected(fmt::format("Failed to create columns dir: {}", made.error().message()));
      }
      made_cols = true;
    }
    if (auto written = write_one(cols, name, *store, graph.interner); !written) return written;
  }
  return {};
}

std::expected<void, IoError> load_column_sidecars(const fs::path& dir, dir_graph::DirGraph& graph) {
  const fs::path cols = dir / "columns";
  if (!path_exists(cols)) return {};
  auto jobs = list_jobs(cols, graph);
  if (!jobs) return std::unexpected(std::move(jobs.error()));
  // One slot per job, sized before the workers start. Each worker fills only its own slot, so no
  // lock is needed, and the optional allows a slot to exist before it has a result.
  std::vector<std::optional<std::expected<ColumnStore, IoError>>> results(jobs->size());
  tbb::parallel_for(std::size_t{0}, jobs->size(),
                    [&](std::size_t i) { results[i].emplace(run_job((*jobs)[i], graph.interner)); });
  // parallel_for returns after all jobs have finished, so each slot is filled. Stopping at a
  // failure leaves the types installed before it in the graph.
  for (std::size_t i = 0; i < jobs->size(); ++i) {
    auto& result = *results[i];
    if (!result) return std::unexpected(std::move(result.error()));
    const std::string& name = (*jobs)[i].type_name;
    auto store = std::make_shared<ColumnStore>(std::move(*result));
    const auto existing = graph.type_schemas->find(name);
    // The store's schema is published if the graph has none for the type or one of another size,
    // for example 3 entries against the store's 4. With equal sizes the existing schema object
    // stays.
    if (existing == graph.type_schemas->end() || existing->second->size() != store->schema()->size()) {
      dir_graph::type_schemas_mut(graph).insert_or_assign(name, store->schema());
    }
    // Comes last because it moves the store away, and the schema update above still reads from it.
    graph.backend.install_column_store(InternedKey::from_name(name), std::move(store));
  }
  return {};
}

}  // namespace ombrel::graph::io::disk
