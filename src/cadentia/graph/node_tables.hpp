#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cadentia/error/cadentia_error.hpp"
#include "ombrel/datatypes/data_frame.hpp"
#include "ombrel/graph/mutation/add_edges.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}

namespace cadentia::enrich {
struct EnrichmentData;
}

namespace cadentia::graph {

using ombrel::datatypes::ColumnData;
using ombrel::datatypes::ColumnType;
using ombrel::datatypes::DataFrame;
using ombrel::graph::dir_graph::DirGraph;
using ombrel::graph::mutation::EdgeSpec;

// One column of a node table: name, kind and one optional cell per row.
struct ColumnSpec {
  std::string name;
  ColumnType type;
  ColumnData data;
};

struct KeyEntry {
  std::string_view name;
  std::string_view camelot;
  std::string_view mode;
};

// The 24 keys the analysis names (sharps only), with their Camelot codes.
inline constexpr std::array<KeyEntry, 24> KEY_TABLE{{
    {"C minor", "5A", "minor"},   {"C major", "8B", "major"},   {"C# minor", "12A", "minor"},
    {"C# major", "3B", "major"},  {"D minor", "7A", "minor"},   {"D major", "10B", "major"},
    {"D# minor", "2A", "minor"},  {"D# major", "5B", "major"},  {"E minor", "9A", "minor"},
    {"E major", "12B", "major"},  {"F minor", "4A", "minor"},   {"F major", "7B", "major"},
    {"F# minor", "11A", "minor"}, {"F# major", "2B", "major"},  {"G minor", "6A", "minor"},
    {"G major", "9B", "major"},   {"G# minor", "1A", "minor"},  {"G# major", "4B", "major"},
    {"A minor", "8A", "minor"},   {"A major", "11B", "major"},  {"A# minor", "3A", "minor"},
    {"A# major", "6B", "major"},  {"B minor", "10A", "minor"},  {"B major", "1B", "major"},
}};

// A tempo band: lower bound inclusive, upper bound exclusive, in beats per minute.
struct TempoBandEntry {
  std::string_view name;
  float lower;
  float upper;
};

inline constexpr std::array<TempoBandEntry, 7> TEMPO_BANDS{{
    {"glacial", -std::numeric_limits<float>::infinity(), 70.0f},
    {"downtempo", 70.0f, 90.0f},
    {"mid", 90.0f, 110.0f},
    {"house", 110.0f, 125.0f},
    {"upbeat", 125.0f, 140.0f},
    {"fast", 140.0f, 160.0f},
    {"frantic", 160.0f, std::numeric_limits<float>::infinity()},
}};

// The first band holding `bpm`; "frantic" for NaN and +infinity.
std::string_view tempo_band(float bpm);

// An album of the build: its title and artist id, and the year of its first track.
struct AlbumEntry {
  std::string title;
  std::string artist;
  std::optional<std::uint32_t> year;
};

using ArtistCounts = std::map<std::string, std::uint64_t>;
using AlbumMap = std::map<std::string, AlbumEntry>;
using TextSet = std::set<std::string>;

// The table of `columns`, in order. A refused column is an internal fault of the builder:
// "add_column({name}) failed: {reason}".
[[nodiscard]] std::expected<DataFrame, error::CadentiaError> build_df(std::vector<ColumnSpec> columns);

// Loads `table` as nodes of `node_type` with the engine's default conflict mode; the report is
// not read. An engine failure becomes a Graph error with its message.
[[nodiscard]] std::expected<void, error::CadentiaError> add(DirGraph& graph, DataFrame table,
                                                            std::string_view node_type,
                                                            std::string_view id_column,
                                                            std::string_view title_column);

// build_df, then add.
[[nodiscard]] std::expected<void, error::CadentiaError> add_table(DirGraph& graph, std::vector<ColumnSpec> columns,
                                                                  std::string_view node_type,
                                                                  std::string_view id_column,
                                                                  std::string_view title_column);

// One-row cell data.
ColumnData str1(std::string text);
ColumnData int1(std::uint64_t value);

// A relationship without properties between nodes named by type and String id.
EdgeSpec edge(std::string_view source_type, std::string_view source_id, std::string_view target_type,
              std::string_view target_id, std::string_view connection_type);
// A CROWD_SIMILAR relationship carrying `properties`.
EdgeSpec edge_with(std::string_view source_type, std::string_view source_id, std::string_view target_type,
                   std::string_view target_id,
                   std::unordered_map<std::string, ombrel::datatypes::Value> properties);

// The small node kinds, each one bulk load, rows in byte order of their ids.
[[nodiscard]] std::expected<void, error::CadentiaError> add_artists(DirGraph& graph, const ArtistCounts& artists,
                                                                    const enrich::EnrichmentData* enrichment);
[[nodiscard]] std::expected<void, error::CadentiaError> add_albums(DirGraph& graph, const AlbumMap& albums,
                                                                   const enrich::EnrichmentData* enrichment);
[[nodiscard]] std::expected<void, error::CadentiaError> add_genres(DirGraph& graph, const TextSet& genres);
[[nodiscard]] std::expected<void, error::CadentiaError> add_keys(DirGraph& graph);
[[nodiscard]] std::expected<void, error::CadentiaError> add_tempo_bands(DirGraph& graph);
[[nodiscard]] std::expected<void, error::CadentiaError> add_energy_levels(DirGraph& graph);
[[nodiscard]] std::expected<void, error::CadentiaError> add_decades(DirGraph& graph, const TextSet& decades);
[[nodiscard]] std::expected<void, error::CadentiaError> add_sources(
    DirGraph& graph, const std::map<std::string, std::uint64_t>& track_counts,
    const std::map<std::string, std::optional<std::string>>& scan_fingerprints,
    const std::map<std::string, std::string>& input_fingerprints);

// A Graph error carrying `text`.
error::CadentiaError graph_error(std::string text);

}  // namespace cadentia::graph
