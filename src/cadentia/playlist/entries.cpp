/*
 * Turns track ids into playlist entries by looking each one up in the graph. A Cypher query is
 * first reduced to a list of ids: it is run, one column is chosen from the column names or the
 * first row, and an id is read from each row. That list then takes the same path as ids given
 * directly, so order, duplicates and missing tracks are treated alike. A call gives the whole list
 * or an error, never a partial list.
 */
#include "cadentia/playlist/entries.hpp"
#include "cadentia/playlist/detail/playlist_error.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "common/text/debug_text.hpp"
#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/core/budget/caller_advice.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/id_index.hpp"
#include "ombrel/graph/languages/cypher/executor/values/property_resolution.hpp"
#include "ombrel/graph/session/execute.hpp"

namespace cadentia::playlist {
namespace {

using ombrel::datatypes::Kind;
using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
using ombrel::graph::languages::cypher::executor::resolve_node_property;
using ombrel::graph::storage::NodeView;

// An empty string counts as absent, just like a value of another kind, so a blank source_root
// falls back to the library root.
std::optional<std::string> non_empty_text(const Value& value) {
  if (!value.is(Kind::String) || value.as_string().empty()) return std::nullopt;
  return std::string(value.as_string());
}

// Whole and fractional numbers are both accepted; a duration of another kind, such as text, is
// left absent rather than failing the entry.
std::optional<float> seconds_of(const Value& value) {
  if (value.is(Kind::Int64)) return static_cast<float>(value.as_int64());
  if (value.is(Kind::Float64)) return static_cast<float>(value.as_float64());
  return std::nullopt;
}

PlaylistEntry entry_of(const NodeView& view, const DirGraph& graph, const std::filesystem::path& library_root,
                       const std::string& id) {
  const auto property = [&](std::string_view name) { return resolve_node_property(view, name, graph); };
  const std::string path = non_empty_text(property("path")).value_or("");
  // The track's own root wins over `library_root`, so one playlist can hold tracks from several
  // roots. Root "/music" and path "a/b.flac" give "/music/a/b.flac".
  const auto root = non_empty_text(property("source_root"));
  // operator/ gives ordinary joining: an absolute path replaces the root, an empty one leaves
  // the root with a trailing separator.
  std::filesystem::path file = (root ? std::filesystem::path(*root) : library_root) / path;
  // The hash is the id the caller asked for, not one read back from the node.
  return PlaylistEntry{.content_hash = id,
                       .path = std::move(file),
                       .artist = non_empty_text(property("artist_name")),
                       .title = non_empty_text(property("title")),
                       .duration_sec = seconds_of(property("duration_sec"))};
}

using detail::playlist_error;

// Gives only the index's answer. Callers must still ask the backend for the node's view, which can
// be empty, before they treat the track as present.
std::optional<std::uint32_t> track_node(const DirGraph& graph, std::string_view id) {
  return ombrel::graph::dir_graph::lookup_by_id_normalized(graph, "Track", Value::string(id));
}

// The content hash a Node value carries.
std::optional<std::string_view> node_hash(const Value& value) {
  if (!value.is(Kind::Node)) return std::nullopt;
  // Reads the properties carried by the value itself, without going back to the graph.
  const Value* hash = value.as_node().properties.get("content_hash");
  if (hash == nullptr || !hash->is(Kind::String)) return std::nullopt;
  // The view borrows its text from `value`, so it must be copied if it is to outlive the query
  // result.
  return hash->as_string();
}

// Judges by the name alone: "t.content_hash" and "T.ID" match, and so does "a.id" whatever `a` is
// bound to, but "track_id" does not, because the suffix needs its dot.
bool names_ids(std::string_view column) {
  std::string lower(column);
  // Folds ASCII letters only, so the outcome does not depend on the locale.
  std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
  return lower == "id" || lower == "content_hash" || lower.ends_with(".content_hash") || lower.ends_with(".id");
}

// A node is accepted on its content_hash alone, but a string must name a Track in the graph;
// otherwise a column of titles could pass for ids.
bool holds_track_id(const DirGraph& graph, const Value& value) {
  if (node_hash(value)) return true;
  if (!value.is(Kind::String)) return false;
  const auto node = track_node(graph, value.as_string());
  return node && graph.backend.node_view(*node);
}

std::string debug_list(const std::vector<std::string>& names) {
  std::vector<std::string> quoted;
  for (const auto& name : names) quoted.push_back(common::text::debug_quoted(name));
  return fmt::format("[{}]", fmt::join(quoted, ", "));
}

// The column the Track ids are read from: the first named as ids, else the first whose
// first-row value holds one.
std::expected<std::size_t, error::CadentiaError> id_column(const DirGraph& graph,
                                                           const ombrel::graph::languages::cypher::CypherResult& result) {
  const auto& columns = result.columns;
  // A matching name settles the choice without a look at the values. If the column holds something
  // else, the error comes later, from the row check or the track lookup.
  if (const auto named = std::ranges::find_if(columns, names_ids); named != columns.end()) {
    return static_cast<std::size_t>(named - columns.begin());
  }
  // Needs at least one row; entries_from_cypher returns before this call when there are none.
  const auto& first = result.rows.front();
  // Only the first row is examined, so a column whose first value is null is passed over even if
  // later rows hold ids.
  const auto held = std::ranges::find_if(first, [&](const Value& v) { return holds_track_id(graph, v); });
  if (held != first.end()) return static_cast<std::size_t>(held - first.begin());
  return std::unexpected(playlist_error(fmt::format(
      "no Track id column in Cypher result (columns: {}); RETURN a Track node (e.g. `RETURN t`) or its `t.content_hash`",
      debug_list(columns))));
}

}  // namespace

// Entries come out in the order of `ids`, repeats included: a, b, a gives three entries.
std::expected<PlaylistEntries, error::CadentiaError> entries_from_graph(const DirGraph& graph,
                                                                        const std::filesystem::path& library_root,
                                                                        std::span<const std::string> ids) {
  PlaylistEntries entries;
  std::vector<std::string> missing;
  for (const auto& id : ids) {
    const auto node = track_node(graph, id);
    const auto view = node ? graph.backend.node_view(*node) : std::nullopt;
    if (!view) {
      // The loop goes on after a miss so that one error can list every missing id. An id given
      // twice is listed and counted twice.
      missing.push_back(id);
      continue;
    }
    entries.push_back(entry_of(*view, graph, library_root, id));
  }
  // One missing track fails the whole call, and the entries already built are dropped.
  if (!missing.empty()) {
    return std::unexpected(
        playlist_error(fmt::format("{} track id(s) not found in graph: [{}]", missing.size(), fmt::join(missing, ", "))));
  }
  return entries;
}

std::expected<PlaylistEntries, error::CadentiaError> entries_from_cypher(const DirGraph& graph,
                                                                         const std::filesystem::path& library_root,
                                                                         std::string_view query,
                                                                         const std::atomic<bool>* cancel) {
  ombrel::graph::session::ExecuteOptions options;
  options.cancel = cancel;
  const auto outcome = ombrel::graph::session::execute_read(graph, query, options);
  if (!outcome) {
    // The caller sets no budget here: a refusal of the query's size tells how to narrow it.
    namespace budget = ombrel::graph::core::budget;
    const std::string said = budget::with_caller_advice(outcome.error().message(), budget::kNarrowAdvice);
    return std::unexpected(error::CadentiaError{error::Graph{fmt::format("cypher query failed: {}", said)}});
  }
  const auto& result = outcome->result;
  // A query that matches nothing is an empty playlist, not an error. This must come before
  // id_column, which reads the first row.
  if (result.rows.empty()) return PlaylistEntries{};
  const auto column = id_column(graph, result);
  if (!column) return std::unexpected(std::move(column.error()));
  std::vector<std::string> ids;
  ids.reserve(result.rows.size());
  for (std::size_t row = 0; row < result.rows.size(); ++row) {
    const auto& values = result.rows[row];
    // A row too short to reach the chosen column is treated like one without an id, instead of
    // being read past its end.
    const Value* value = *column < values.size() ? &values[*column] : nullptr;
    std::optional<std::string_view> id;
    // A string is taken as it stands, for any row; whether it names a Track is settled by
    // entries_from_graph below.
    if (value != nullptr) id = value->is(Kind::String) ? std::optional(value->as_string()) : node_hash(*value);
    // A null or other unusable value in any row ends the call instead of being skipped. The row
    // number in the message counts from 0.
    if (!id) {
      // A column chosen by its value may have no name at that index, so "?" takes its place.
      const std::string name = *column < result.columns.size() ? result.columns[*column] : "?";
      return std::unexpected(playlist_error(fmt::format(
          "Cypher result row {} has no Track id in the '{}' column (expected a Track node or a content-hash string)",
          row, name)));
    }
    ids.emplace_back(*id);
  }
  return entries_from_graph(graph, library_root, ids);
}

}  // namespace cadentia::playlist
