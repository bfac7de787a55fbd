#pragma once
// The unified column file: the plain-array node columns of every eligible node type in one
// headerless file, seg_000/columns.bin, described by seg_000/columns_meta.json, and mapped
// read-only at load so that every listed type reads its cells in place.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/disk/column_type_meta.hpp"
#include "ombrel/graph/io/disk/sidecar_file.hpp"
#include "ombrel/graph/storage/column_store_map.hpp"
#include "ombrel/graph/storage/mapped/mmap_column_store.hpp"

namespace ombrel::graph::io::disk {

using storage::mapped::FixedKind;
using NamedStores = std::map<std::string, storage::SharedColumnStore>;

// One string column as the file stores it: the texts, one u64 end offset per row, the nulls.
struct PackedStrColumn {
  Buffer data;
  Buffer offsets;
  Buffer nulls;
};

// Packs a string column whose stored end offsets come one per row or as a leading 0 plus one
// per row (told apart by their count). With overlay texts the column is rebuilt row by row:
// null rows stay empty, an overlay text wins, a base text whose bounds do not fit is empty.
PackedStrColumn pack_str_column(std::span<const std::uint64_t> offsets, ByteSpan data, ByteSpan nulls,
                                const std::unordered_map<std::uint32_t, std::string>& overlay);

// The kind a stored column type name selects: exact names of the fixed kinds, else String.
FixedKind col_type_from_str(std::string_view text);

// True when the store cannot be laid out as plain arrays: it reads from a mapped base, holds a
// mixed column, an id that is not int64, uniqueid or string, or a title that is not a string.
bool store_needs_sidecar(const storage::column_store::ColumnStore& store);

struct UnifiedWrite {
  std::set<std::string> written;
  std::set<std::string> left_over;
};
// Lays out every eligible store, in byte order of the type names, into seg_000/columns.bin and
// its metadata. With nothing to write, a stale pair is removed and nothing is written.
[[nodiscard]] std::expected<UnifiedWrite, IoError> write_unified_columns(const std::filesystem::path& dir,
                                                                         const NamedStores& stores);
// The snapshot writer's entry: nothing when a column file is already there or the graph has
// no store; "unified columns write failed: {error}" otherwise.
[[nodiscard]] std::expected<void, std::string> write_unified_column_file(const std::filesystem::path& dir,
                                                                         const dir_graph::DirGraph& graph);

// Installs a read-only mapped store for every type the metadata lists, then the per-type
// sidecars of the other types. Validates string columns unless OMBREL_SKIP_UTF8_VALIDATION
// is set.
[[nodiscard]] std::expected<void, IoError> load_disk_column_stores(const std::filesystem::path& dir,
                                                                   dir_graph::DirGraph& graph);

}  // namespace ombrel::graph::io::disk
