/*
 * Turns the collected artists, albums, genres, decades and sources, and the fixed keys, tempo
 * bands and energy levels, into column tables and loads them as graph nodes. The loaders fill one
 * cell vector per column, wrap these as ColumnSpecs and hand them to add_table, which builds the
 * frame and then calls the engine. Cells belong to a row by position alone, so the columns of a
 * table must be filled in the same order and to the same length, with an empty optional where a
 * value is missing. Engine failures come back as Graph errors.
 */
#include "cadentia/graph/node_tables.hpp"

#include <cmath>
#include <utility>

#include "cadentia/enrich/enrichment_data.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"

namespace cadentia::graph {
namespace {

using ombrel::datatypes::Value;
using Texts = std::vector<std::optional<std::string>>;
using Ints = std::vector<std::optional<std::int64_t>>;

// The keys of `map` (or the elements of a set) as a String column's cells.
template <class Keyed>
Texts key_cells(const Keyed& keyed) {
  Texts cells;
  cells.reserve(keyed.size());
  for (const auto& entry : keyed) {
    // A map entry is a pair with a `first`, a set entry is the text itself. The choice is made at
    // compile time, so the branch that does not fit the container is never instantiated.
    if constexpr (requires { entry.first; }) {
      cells.emplace_back(entry.first);
    } else {
      cells.emplace_back(entry);
    }
  }
  return cells;
}

// An "id" and a title column holding the same texts.
std::vector<ColumnSpec> id_columns(Texts ids, std::string title_name) {
  std::vector<ColumnSpec> columns;
  // `ids` is copied here because the next line moves it away; the two pushes cannot swap their
  // arguments.
  columns.push_back({"id", ColumnType::String, ids});
  columns.push_back({std::move(title_name), ColumnType::String, std::move(ids)});
  return columns;
}

// The cache entry under `key` when it holds Last.fm data (fetched and not failed).
template <class Map>
const typename Map::mapped_type* usable(const Map& map, const std::string& key) {
  const auto found = map.find(key);
  if (found == map.end() || !found->second.fetched || found->second.failed) return nullptr;
  // The pointer leads into the map, so it holds only as long as the cache keeps that entry.
  return &found->second;
}

// Gathers the Last.fm columns that artists and albums share. Call push once per row, with null for
// a row without usable data, or these columns end up shorter than the id column. append_to moves
// the vectors out, so it comes once, after the last row.
template <class Entry>
struct LastfmCells {
  Ints playcount, listeners;
  Texts mbid;
  void push(const Entry* entry) {
    playcount.push_back(entry ? entry->playcount : std::nullopt);
    listeners.push_back(entry ? entry->listeners : std::nullopt);
    mbid.push_back(entry ? entry->mbid : std::nullopt);
  }
  void append_to(std::vector<ColumnSpec>& columns) {
    columns.push_back({"lastfm_playcount", ColumnType::Int64, std::move(playcount)});
    columns.push_back({"lastfm_listeners", ColumnType::Int64, std::move(listeners)});
    columns.push_back({"mbid", ColumnType::String, std::move(mbid)});
  }
};

}  // namespace

error::CadentiaError graph_error(std::string text) { return error::CadentiaError(error::Graph{std::move(text)}); }

std::string_view tempo_band(float bpm) {
  for (const auto& band : TEMPO_BANDS) {
    // The bounds are half open, so neighbouring bands never both match: 90.0 fails "downtempo" (90
    // < 90 is false) and lands in "mid".
    if (band.lower <= bpm && bpm < band.upper) return band.name;
  }
  // The bands cover the line from minus infinity up without gaps, so only two inputs get here:
  // NaN, for which every comparison is false, and +infinity, which is not below itself.
  return TEMPO_BANDS.back().name;
}

std::expected<DataFrame, error::CadentiaError> build_df(std::vector<ColumnSpec> columns) {
  DataFrame table;
  for (auto& column : columns) {
    // Only the cells are moved out of the spec; its name is still needed for the message below.
    if (auto added = table.add_column(column.name, column.type, std::move(column.data)); !added) {
      return std::unexpected(graph_error("add_column(" + column.name + ") failed: " + added.error()));
    }
  }
  return table;
}

std::expected<void, error::CadentiaError> add(DirGraph& graph, DataFrame table, std::string_view node_type,
                                              std::string_view id_column, std::string_view title_column) {
  auto report = ombrel::graph::mutation::add_nodes(graph, std::move(table), node_type, id_column, title_column,
                                                   std::nullopt);
  if (!report) return std::unexpected(graph_error(std::move(report.error())));
  return {};
}

std::expected<void, error::CadentiaError> add_table(DirGraph& graph, std::vector<ColumnSpec> columns,
                                                    std::string_view node_type, std::string_view id_column,
                                                    std::string_view title_column) {
  auto table = build_df(std::move(columns));
  // A refused column ends the load here, before the graph is touched.
  if (!table) return std::unexpected(std::move(table.error()));
  return add(graph, std::move(*table), node_type, id_column, title_column);
}

ColumnData str1(std::string text) { return Texts{std::move(text)}; }
// The braces matter: int1(5) gives one cell holding 5, whereas parentheses would read the number
// as a row count and give five empty cells. Values above the signed 64-bit maximum would turn
// negative in the cast.
ColumnData int1(std::uint64_t value) { return Ints{static_cast<std::int64_t>(value)}; }

EdgeSpec edge(std::string_view source_type, std::string_view source_id, std::string_view target_type,
              std::string_view target_id, std::string_view connection_type) {
  // Both ids become String values, matching the String "id" columns that the loaders here write.
  // The last member, the properties, starts empty.
  return EdgeSpec{std::string(source_type), std::string(target_type), std::string(connection_type),
                  Value::string(source_id), Value::string(target_id), {}};
}

EdgeSpec edge_with(std::string_view source_type, std::string_view source_id, std::string_view target_type,
                   std::string_view target_id, std::unordered_map<std::string, Value> properties) {
  EdgeSpec spec = edge(source_type, source_id, target_type, target_id, "CROWD_SIMILAR");
  spec.properties = std::move(properties);
  return spec;
}

std::expected<void, error::CadentiaError> add_artists(DirGraph& graph, const ArtistCounts& artists,
                                                      const enrich::EnrichmentData* enrichment) {
  // The ids come from the same ordered map that the loop below walks, so row i is the same artist
  // in every column.
  auto columns = id_columns(key_cells(artists), "name");
  Ints counts;
  LastfmCells<enrich::ArtistEnrich> lastfm;
  for (const auto& [id, count] : artists) {
    counts.push_back(static_cast<std::int64_t>(count));
    // An artist without a usable cache entry still pushes three empty cells, which keeps the rows
    // aligned.
    if (enrichment) lastfm.push(usable(enrichment->artists, id));
  }
  columns.push_back({"n_tracks", ColumnType::Int64, std::move(counts)});
  // Without enrichment data the Last.fm columns are left out altogether instead of being added
  // empty.
  if (enrichment) lastfm.append_to(columns);
  return add_table(graph, std::move(columns), "Artist", "id", "name");
}

std::expected<void, error::CadentiaError> add_albums(DirGraph& graph, const AlbumMap& albums,
                                                     const enrich::EnrichmentData* enrichment) {
  std::vector<ColumnSpec> columns;
  Texts titles, artists, urls, summaries;
  Ints years;
  LastfmCells<enrich::AlbumEnrich> lastfm;
  for (const auto& [id, album] : albums) {
    titles.emplace_back(album.title);
    artists.emplace_back(album.artist);
    // The year is widened from 32 unsigned bits to 64 signed ones, so every value fits.
    years.push_back(album.year ? std::optional<std::int64_t>(*album.year) : std::nullopt);
    // The Last.fm vectors then stay empty, which does no harm because they are appended only under
    // the same condition further down.
    if (!enrichment) continue;
    const enrich::AlbumEnrich* cached = usable(enrichment->albums, id);
    lastfm.push(cached);
    urls.push_back(cached ? cached->url : std::nullopt);
    summaries.push_back(cached ? cached->wiki_summary : std::nullopt);
  }
  // Id and title differ for albums, so id_columns does not fit: the id is the map key, the name is
  // the album's title, and two albums may share a title and still be separate rows.
  columns.push_back({"id", ColumnType::String, key_cells(albums)});
  columns.push_back({"name", ColumnType::String, std::move(titles)});
  columns.push_back({"artist", ColumnType::String, std::move(artists)});
  columns.push_back({"year", ColumnType::Int64, std::move(years)});
  if (enrichment) {
    lastfm.append_to(columns);
    columns.push_back({"lastfm_url", ColumnType::String, std::move(urls)});
    columns.push_back({"wiki_summary", ColumnType::String, std::move(summaries)});
  }
  return add_table(graph, std::move(columns), "Album", "id", "name");
}

// An empty set is not held back here, unlike in add_decades: a table without rows still goes to
// the engine.
std::expected<void, error::CadentiaError> add_genres(DirGraph& graph, const TextSet& genres) {
  return add_table(graph, id_columns(key_cells(genres), "name"), "Genre", "id", "name");
}

std::expected<void, error::CadentiaError> add_keys(DirGraph& graph) {
  Texts names, camelots, modes;
  for (const auto& key : KEY_TABLE) {
    // emplace_back builds the string from the view; push_back would not compile, as a string_view
    // does not convert to a string implicitly.
    names.emplace_back(key.name);
    camelots.emplace_back(key.camelot);
    modes.emplace_back(key.mode);
  }
  auto columns = id_columns(std::move(names), "name");
  columns.push_back({"camelot", ColumnType::String, std::move(camelots)});
  columns.push_back({"mode", ColumnType::String, std::move(modes)});
  return add_table(graph, std::move(columns), "Key", "id", "name");
}

std::expected<void, error::CadentiaError> add_tempo_bands(DirGraph& graph) {
  Texts names;
  // These ids are the very names tempo_band returns, so its result can serve directly as the id of
  // a TempoBand node.
  for (const auto& band : TEMPO_BANDS) names.emplace_back(band.name);
  return add_table(graph, id_columns(std::move(names), "name"), "TempoBand", "id", "name");
}

std::expected<void, error::CadentiaError> add_energy_levels(DirGraph& graph) {
  Texts ids;
  Ints levels;
  for (std::int64_t level = 1; level <= 10; ++level) {
    // The id is the level as text, and the number is kept in its own column: as text "10" sorts
    // before "2", as `level` it comes last.
    ids.emplace_back(std::to_string(level));
    levels.emplace_back(level);
  }
  auto columns = id_columns(std::move(ids), "name");
  columns.push_back({"level", ColumnType::Int64, std::move(levels)});
  return add_table(graph, std::move(columns), "EnergyLevel", "id", "name");
}

std::expected<void, error::CadentiaError> add_decades(DirGraph& graph, const TextSet& decades) {
  // No decades means success without any call to the engine.
  if (decades.empty()) return {};
  return add_table(graph, id_columns(key_cells(decades), "name"), "Decade", "id", "name");
}

std::expected<void, error::CadentiaError> add_sources(
    DirGraph& graph, const std::map<std::string, std::uint64_t>& track_counts,
    const std::map<std::string, std::optional<std::string>>& scan_fingerprints,
    const std::map<std::string, std::string>& input_fingerprints) {
  if (track_counts.empty()) return {};
  auto columns = id_columns(key_cells(track_counts), "path");
  Ints counts;
  Texts inputs, scans;
  bool any_scan = false;
  for (const auto& [root, count] : track_counts) {
    counts.push_back(static_cast<std::int64_t>(count));
    // Every root in `track_counts` must also have an input fingerprint: at() throws
    // std::out_of_range for a missing one, which does not come back as a Graph error.
    inputs.emplace_back(input_fingerprints.at(root));
    const auto scan = scan_fingerprints.find(root);
    // A root missing from the map and a root listed without a fingerprint both give an empty cell.
    scans.push_back(scan == scan_fingerprints.end() ? std::nullopt : scan->second);
    any_scan = any_scan || scans.back().has_value();
  }
  columns.push_back({"n_tracks", ColumnType::Int64, std::move(counts)});
  columns.push_back({"build_input_fingerprint", ColumnType::String, std::move(inputs)});
  // One scanned source is enough for the column: with three sources and one scan it holds one text
  // and two empty cells. With no scan at all the column is absent.
  if (any_scan) columns.push_back({"scan_fingerprint", ColumnType::String, std::move(scans)});
  return add_table(graph, std::move(columns), "Source", "id", "path");
}

}  // namespace cadentia::graph
