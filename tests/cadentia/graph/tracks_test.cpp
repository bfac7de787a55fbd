/*
 * Checks the columns written for Track nodes: their names, types and order, and the values used
 * when tags, paths or enrichment are incomplete. A helper runs the feature steps in the order they
 * depend on each other and keeps the finished columns next to the records. Tests then look cells
 * up by column name and row, where a row is the position of the record in the input.
 */
#include "cadentia/graph/tracks.hpp"

#include <gtest/gtest.h>

#include "cadentia/graph/graph_fixture.hpp"

namespace cadentia::graph {
namespace {

using testing::refs;
using testing::track;

// The expected columns in order, with S, I, F and B for string, integer, float and boolean.
// Adjacent literals are joined without a separator, so each piece but the last has to end in a
// space.
constexpr const char* kTrackSchema =
    "content_hash:S title:S path:S source_root:S filename:S artist_name:S album_name:S genre_tag:S format:S "
    "year:I original_year:I era_source:S track_no:I file_size:I energy_level:I n_segments:I "
    "analysis_schema_version:I embedding_version:I genre_model_id:S vocalness_model_id:S aggression_model_id:S "
    "duration_sec:F bpm:F bpm_raw:F bpm_confidence:F loudness_lufs:F dynamic_range_db:F spectral_centroid:F "
    "zero_crossing_rate:F onset_density:F tempo_variability:F grid_stability:F grid_offset_sec:F energy:F "
    "valence:F danceability:F acousticness:F vocalness:F dissonance:F mood_happy:F mood_aggressive:F "
    "mood_relaxed:F mood_sad:F instrumentalness:F key_confidence:F chord_change_rate:F loudness_range_lu:F "
    "true_peak_db:F replaygain_db:F intro_end_sec:F outro_start_sec:F leading_silence_sec:F "
    "trailing_silence_sec:F spectral_flatness:F aggression:F aggression_confidence:F aggression_forcefulness:F "
    "aggression_harshness:F aggression_tension:F aggression_rhythm:F macro_dynamics:F energy_arc_range:F "
    "energy_builds_per_min:F flow_smoothness:F chord_vocab:I chord_entropy:F chord_churn:F tempo_steadiness:F "
    "seg_density:F is_music:B arousal_index:F valence_index:F tension_index:F recording_quality:F "
    "quality_tier:S lastfm_listeners:I lastfm_playcount:I has_lastfm_match:B popularity:F is_canonical:B "
    "time_signature:S key:S camelot:S predominant_chord:S";

// Writes columns in the notation of the expected schema, so a mismatch shows up as a readable
// difference. A type outside the four known ones becomes a question mark and can never match.
std::string schema(const std::vector<ColumnSpec>& columns) {
  std::string out;
  for (const auto& c : columns) {
    const char kind = c.type == ColumnType::String ? 'S' : c.type == ColumnType::Int64 ? 'I'
                      : c.type == ColumnType::Float64 ? 'F' : c.type == ColumnType::Boolean ? 'B' : '?';
    out += (out.empty() ? "" : " ") + c.name + ":" + kind;
  }
  return out;
}

// Owns the records as well as the columns. Cells are returned by reference, so the table has to
// outlive them.
struct Table {
  std::vector<record::AnalysisRecord> records;
  std::vector<ColumnSpec> columns;

  template <class Cell>
  const std::optional<Cell>& cell(std::string_view name, std::size_t row) const {
    // Searches by name, so tests do not depend on column positions. Asking for the wrong cell type
    // makes std::get throw, an unknown name throws below, and the row is not range-checked.
    for (const auto& c : columns) {
      if (c.name == name) return std::get<std::vector<std::optional<Cell>>>(c.data)[row];
    }
    throw std::out_of_range(std::string(name));
  }
  const std::optional<std::string>& text(std::string_view name, std::size_t row) const { return cell<std::string>(name, row); }
};

Table table_of(std::vector<record::AnalysisRecord> records, const enrich::EnrichmentData* enrichment) {
  // The records move into the table before any pointers are taken, so the list refers to the
  // stored records and not to the parameter.
  Table t{std::move(records), {}};
  const auto list = refs(t.records);
  std::vector<CurveFeatures> curves;
  // One entry per record in list order, since the composite axes and the columns are given this
  // vector alongside the list. It must be filled before either of them is called.
  for (const auto* r : list) curves.push_back(curve_features(*r));
  const auto popularity = track_popularity_columns(list, enrichment);
  // A source root is supplied for the first track alone, which lets other rows show the empty
  // case. Each track is passed as canonical.
  t.columns = track_columns(list, {{testing::content_hash(1), "/lib"}}, enrichment, curves,
                            composite_axes(list, curves), popularity, std::vector<bool>(list.size(), true));
  return t;
}

TEST(TrackColumns, SchemaIs84ColumnsOr88WithEnrichment) {
  const auto plain = table_of({track(1)}, nullptr);
  EXPECT_EQ(plain.columns.size(), 84u);
  EXPECT_EQ(schema(plain.columns), kTrackSchema);
  // An empty cache is not the same as none: the four extra columns depend on the pointer being
  // set, not on any entry being found. Their cells are then empty and the match flag is false.
  const enrich::EnrichmentData empty;
  const auto enriched = table_of({track(1)}, &empty);
  EXPECT_EQ(enriched.columns.size(), 88u);
  EXPECT_EQ(schema(enriched.columns),
            std::string(kTrackSchema) + " mbid:S lastfm_url:S original_album:S original_album_position:I");
  EXPECT_FALSE(enriched.text("mbid", 0).has_value());
  EXPECT_EQ(enriched.cell<bool>("has_lastfm_match", 0), false);
}

TEST(TrackColumns, TitleFromFileNameDropsOnlyTheExtension) {
  struct Case {
    const char* path;
    const char* title;
  };
  // Only the last path segment is examined, so the dot in v1.2 does not count. The cut is made at
  // the last dot, unless that dot starts the name, as in .mp3.
  const Case cases[] = {
      {"music/Intro.mp3", "Intro"},        {"Live.at.Wembley.mp3", "Live.at.Wembley"},
      {"music/.mp3", ".mp3"},              {"music/v1.2/No Extension", "No Extension"},
      {"music/Trailing.", "Trailing"},     {"Intro", "Intro"},
  };
  std::vector<record::AnalysisRecord> records;
  // Empty artist and title leave the record without tags, which forces the title to come from the
  // path.
  for (unsigned i = 0; i < std::size(cases); ++i) records.push_back(track(i + 1, "", "", cases[i].path));
  const auto t = table_of(std::move(records), nullptr);
  for (unsigned i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].path);
    EXPECT_EQ(t.text("title", i), cases[i].title);
  }
}

TEST(TrackColumns, FallbackRows) {
  auto untagged = track(1, "", "", "music/a/01 Song.mp3");
  auto spaces = track(2, "Queen", "   ", "Bare.mp3");
  spaces.tags->year = 1990;
  spaces.tags->album = "  ";
  // An empty list of segments is a known count of 0, while track 1 has no list and its count stays
  // empty.
  spaces.analysis.segments = std::vector<record::SegmentEventDto>{};
  auto both = track(3, " Queen ", " Title ");
  both.tags->year = 2003;
  // With both years present the source is reported as original_year; track 2 has just the file
  // year.
  both.tags->original_year = 1987;
  both.tags->album = " Album ";
  enrich::EnrichmentData data;
  // Indexing creates the entry. All three tracks get an mbid, so the flags alone decide whether it
  // is shown; track 1 keeps the default flags, and those count as usable.
  data.tracks[testing::content_hash(2)].mbid = "not fetched";
  data.tracks[testing::content_hash(2)].fetched = false;
  data.tracks[testing::content_hash(3)].mbid = "failed";
  data.tracks[testing::content_hash(3)].failed = true;
  data.tracks[testing::content_hash(1)].mbid = "usable";
  const auto t = table_of({untagged, spaces, both}, &data);

  // The title loses the extension, while the filename column keeps it.
  EXPECT_EQ(t.text("title", 0), "01 Song");
  EXPECT_EQ(t.text("filename", 0), "01 Song.mp3");
  EXPECT_EQ(t.text("artist_name", 0), "Unknown Artist");
  EXPECT_EQ(t.text("source_root", 0), "/lib");
  // The root map has no entry for this hash, so the cell is empty rather than an empty string.
  EXPECT_FALSE(t.text("source_root", 1).has_value());
  for (const char* name : {"album_name", "genre_tag", "era_source"}) EXPECT_FALSE(t.text(name, 0).has_value()) << name;
  EXPECT_FALSE(t.cell<std::int64_t>("n_segments", 0).has_value());

  EXPECT_EQ(t.text("title", 1), "Bare") << "a blank title falls back to the file name without its extension";
  EXPECT_EQ(t.text("filename", 1), "Bare.mp3") << "a path without a slash is the whole name";
  EXPECT_EQ(t.text("era_source", 1), "file_year");
  // An album made of spaces is treated as missing, just like an absent tag.
  EXPECT_FALSE(t.text("album_name", 1).has_value());
  EXPECT_EQ(t.cell<std::int64_t>("n_segments", 1), 0);

  EXPECT_EQ(t.text("title", 2), "Title");
  EXPECT_EQ(t.text("artist_name", 2), "Queen");
  EXPECT_EQ(t.text("album_name", 2), "Album");
  EXPECT_EQ(t.text("era_source", 2), "original_year");

  EXPECT_EQ(t.text("mbid", 0), "usable");
  EXPECT_FALSE(t.text("mbid", 1).has_value()) << "not fetched";
  EXPECT_FALSE(t.text("mbid", 2).has_value()) << "failed";
  EXPECT_EQ(t.cell<bool>("has_lastfm_match", 0), true);
  EXPECT_EQ(t.cell<bool>("has_lastfm_match", 2), false);
  // The fixture sets the tempo to 100 plus the track number, so track 3 gives 103.
  EXPECT_DOUBLE_EQ(*t.cell<double>("bpm", 2), 103.0);
}

}  // namespace
}  // namespace cadentia::graph
