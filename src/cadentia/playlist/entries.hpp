#pragma once
#include <atomic>
// Playlist entries: the tracks of a playlist resolved to their audio files.
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cadentia/error/cadentia_error.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph

namespace cadentia::playlist {

// One resolved track, in playlist order.
struct PlaylistEntry {
  std::string content_hash;  // the Track id as given or returned
  std::filesystem::path path;  // the audio file
  std::optional<std::string> artist{};  // never empty when present
  std::optional<std::string> title{};   // never empty when present
  std::optional<float> duration_sec{};
  bool operator==(const PlaylistEntry&) const = default;
};

using PlaylistEntries = std::vector<PlaylistEntry>;

// One entry per id, in order, from the graph's Track nodes (an id given twice gives two
// entries). A Track's file is its `path` under its `source_root`, or under `library_root` when
// it has none; an absolute `path` stands alone. Fails with Playlist "{n} track id(s) not found
// in graph: [{ids}]" listing every id that names no Track, after looking up all of them. Only
// reads `graph`.
[[nodiscard]] std::expected<PlaylistEntries, error::CadentiaError> entries_from_graph(
    const ombrel::graph::dir_graph::DirGraph& graph, const std::filesystem::path& library_root,
    std::span<const std::string> ids);

// The entries of the tracks a read-only Cypher query returns, in result order: as Track nodes
// (their `content_hash`) or as content-hash strings, from the first column named "id" or
// "content_hash" (ASCII case ignored) or ending in ".id" or ".content_hash", else from the first
// column whose first-row value is such a node or a Track's id. None for no rows. Fails with Graph
// "cypher query failed: {reason}" (a writing query included), with Playlist for a result without
// such a column or a row without a Track id in it, then as entries_from_graph. The query stops,
// failing as cancelled, once `cancel` (may be null: never) is set.
[[nodiscard]] std::expected<PlaylistEntries, error::CadentiaError> entries_from_cypher(
    const ombrel::graph::dir_graph::DirGraph& graph, const std::filesystem::path& library_root,
    std::string_view query, const std::atomic<bool>* cancel = nullptr);

}  // namespace cadentia::playlist
