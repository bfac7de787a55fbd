#include "cadentia/playlist/entries.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/id_index.hpp"
#include "ombrel/graph/languages/cypher/executor/property_resolution.hpp"

namespace cadentia::playlist {
namespace {

using ombrel::datatypes::Kind;
using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
using ombrel::graph::languages::cypher::executor::resolve_node_property;
using ombrel::graph::storage::NodeView;

std::optional<std::string> non_empty_text(const Value& value) {
  if (!value.is(Kind::String) || value.as_string().empty()) return std::nullopt;
  return std::string(value.as_string());
}

std::optional<float> seconds_of(const Value& value) {
  if (value.is(Kind::Int64)) return static_cast<float>(value.as_int64());
  if (value.is(Kind::Float64)) return static_cast<float>(value.as_float64());
  return std::nullopt;
}

PlaylistEntry entry_of(const NodeView& view, const DirGraph& graph, const std::filesystem::path& library_root,
                       const std::string& id) {
  const auto property = [&](std::string_view name) { return resolve_node_property(view, name, graph); };
  const std::string path = non_empty_text(property("path")).value_or("");
  const auto root = non_empty_text(property("source_root"));
  // operator/ gives ordinary joining: an absolute path replaces the root, an empty one leaves
  // the root with a trailing separator.
  std::filesystem::path file = (root ? std::filesystem::path(*root) : library_root) / path;
  return PlaylistEntry{.content_hash = id,
                       .path = std::move(file),
                       .artist = non_empty_text(property("artist_name")),
                       .title = non_empty_text(property("title")),
                       .duration_sec = seconds_of(property("duration_sec"))};
}

}  // namespace

std::expected<PlaylistEntries, error::CadentiaError> entries_from_graph(const DirGraph& graph,
                                                                        const std::filesystem::path& library_root,
                                                                        std::span<const std::string> ids) {
  PlaylistEntries entries;
  std::vector<std::string> missing;
  for (const auto& id : ids) {
    const auto node = ombrel::graph::dir_graph::lookup_by_id_normalized(graph, "Track", Value::string(id));
    const auto view = node ? graph.backend.node_view(*node) : std::nullopt;
    if (!view) {
      missing.push_back(id);
      continue;
    }
    entries.push_back(entry_of(*view, graph, library_root, id));
  }
  if (!missing.empty()) {
    return std::unexpected(error::CadentiaError{error::Playlist{
        fmt::format("{} track id(s) not found in graph: [{}]", missing.size(), fmt::join(missing, ", "))}});
  }
  return entries;
}

}  // namespace cadentia::playlist
