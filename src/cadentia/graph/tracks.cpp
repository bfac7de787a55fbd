/*
 * Turns the analysed tracks into one table of typed columns and loads it into the graph.
 * track_columns hands TableBuilder one small function per column; the builder runs it at once for
 * each position and stores the cells, so columns stand in the order of the calls. The position
 * links most inputs: tracks, curves, axes, popularity and canonical are read at the same i, while
 * source roots and enrichment are looked up by content hash. An empty optional stays an empty
 * cell. add_tracks passes the finished columns to add_table.
 */
#include "cadentia/graph/tracks.hpp"

#include <utility>

#include "cadentia/enrich/enrichment_data.hpp"
#include "cadentia/graph/normalize.hpp"
#include "cadentia/record/analysis_record.hpp"

namespace cadentia::graph {
namespace {

using record::AnalysisDto;
using record::AnalysisRecord;
using record::TagsDto;

// The analysis floats every record has, as (column, field).
constexpr std::pair<const char*, float AnalysisDto::*> kRequiredFloats[] = {
    {"duration_sec", &AnalysisDto::duration_sec},
    {"bpm", &AnalysisDto::bpm},
    {"bpm_raw", &AnalysisDto::bpm_raw},
    {"bpm_confidence", &AnalysisDto::bpm_confidence},
    {"loudness_lufs", &AnalysisDto::loudness_lufs},
    {"dynamic_range_db", &AnalysisDto::dynamic_range_db},
    {"spectral_centroid", &AnalysisDto::spectral_centroid_mean},
    {"zero_crossing_rate", &AnalysisDto::zero_crossing_rate},
    {"onset_density", &AnalysisDto::onset_density},
};

// Fields a record may lack; an absent one gives an empty cell, not 0. Entry order is column order,
// and a column name need not match its field: "spectral_flatness" reads spectral_flatness_mean and
// "aggression" reads aggression_score.
constexpr std::pair<const char*, std::optional<float> AnalysisDto::*> kOptionalFloats[] = {
    {"tempo_variability", &AnalysisDto::tempo_variability},
    {"grid_stability", &AnalysisDto::grid_stability},
    {"grid_offset_sec", &AnalysisDto::grid_offset_sec},
    {"energy", &AnalysisDto::energy},
    {"valence", &AnalysisDto::valence},
    {"danceability", &AnalysisDto::danceability},
    {"acousticness", &AnalysisDto::acousticness},
    {"vocalness", &AnalysisDto::vocalness},
    {"dissonance", &AnalysisDto::dissonance},
    {"mood_happy", &AnalysisDto::mood_happy},
    {"mood_aggressive", &AnalysisDto::mood_aggressive},
    {"mood_relaxed", &AnalysisDto::mood_relaxed},
    {"mood_sad", &AnalysisDto::mood_sad},
    {"instrumentalness", &AnalysisDto::instrumentalness},
    {"key_confidence", &AnalysisDto::key_confidence},
    {"chord_change_rate", &AnalysisDto::chord_change_rate},
    {"loudness_range_lu", &AnalysisDto::loudness_range_lu},
    {"true_peak_db", &AnalysisDto::true_peak_db},
    {"replaygain_db", &AnalysisDto::replaygain_db},
    {"intro_end_sec", &AnalysisDto::intro_end_sec},
    {"outro_start_sec", &AnalysisDto::outro_start_sec},
    {"leading_silence_sec", &AnalysisDto::leading_silence_sec},
    {"trailing_silence_sec", &AnalysisDto::trailing_silence_sec},
    {"spectral_flatness", &AnalysisDto::spectral_flatness_mean},
    {"aggression", &AnalysisDto::aggression_score},
    {"aggression_confidence", &AnalysisDto::aggression_confidence},
    {"aggression_forcefulness", &AnalysisDto::aggression_forcefulness},
    {"aggression_harshness", &AnalysisDto::aggression_harshness},
    {"aggression_tension", &AnalysisDto::aggression_tension},
    {"aggression_rhythm", &AnalysisDto::aggression_rhythm},
};

// Text fields whose columns come after is_canonical and before the enrichment columns, hence a
// list of their own.
constexpr std::pair<const char*, std::optional<std::string> AnalysisDto::*> kTrailingTexts[] = {
    {"time_signature", &AnalysisDto::time_signature},
    {"key", &AnalysisDto::key},
    {"camelot", &AnalysisDto::key_camelot},
    {"predominant_chord", &AnalysisDto::predominant_chord},
};

// Brings an unsigned count into the signed type of Int64 columns and keeps an empty value empty.
// The cast leaves every value up to 2^63 - 1 as it is.
std::optional<std::int64_t> widen(std::optional<std::uint64_t> value) {
  return value ? std::optional<std::int64_t>(static_cast<std::int64_t>(*value)) : std::nullopt;
}

std::string file_name(const std::string& path) {
  // Only '/' separates folders. "/m/a.flac" gives "a.flac", a path without a slash is returned
  // whole, and one that ends in a slash gives an empty name.
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file name without its extension, the text from its last '.'; a name whose only '.' is its
// first byte, like ".mp3", has none.
std::string file_title(const std::string& path) {
  std::string name = file_name(path);
  const auto dot = name.rfind('.');
  // For "/m/song.live.flac" the last dot of the name is at position 9, so resizing to 9 keeps
  // "song.live". Without the test dot > 0, ".mp3" would become an empty title.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// Appends columns of one row per track, each cell computed from the track's position.
class TableBuilder {
 public:
  explicit TableBuilder(std::size_t rows) : rows_(rows) {}

  // Calls cell for 0 to rows_ - 1 before it returns, so a cell may capture by reference names that
  // end soon after the call, such as loop variables. Cell is the stored type and has to agree with
  // `type`; the four wrappers below keep the pairs together.
  template <class Cell, class Fn>
  void column(const char* name, ColumnType type, Fn cell) {
    std::vector<std::optional<Cell>> cells;
    cells.reserve(rows_);
    // emplace_back builds an optional from what the cell returned: a plain value fills it, an
    // empty optional leaves it empty, and another number type is converted.
    for (std::size_t i = 0; i < rows_; ++i) cells.emplace_back(cell(i));
    columns_.push_back({name, type, std::move(cells)});
  }
  template <class Fn>
  void text(const char* name, Fn cell) { column<std::string>(name, ColumnType::String, cell); }
  template <class Fn>
  void int64(const char* name, Fn cell) { column<std::int64_t>(name, ColumnType::Int64, cell); }
  template <class Fn>
  void float64(const char* name, Fn cell) { column<double>(name, ColumnType::Float64, cell); }
  template <class Fn>
  void boolean(const char* name, Fn cell) { column<bool>(name, ColumnType::Boolean, cell); }

  // Moves the list out and leaves the builder without columns, so it has to be the last call.
  std::vector<ColumnSpec> take() { return std::move(columns_); }

 private:
  std::size_t rows_;
  std::vector<ColumnSpec> columns_;
};

}  // namespace

// curves, axes and canonical need at least tracks.size() entries, since operator[] of a vector
// does not check the range. The lambdas below capture by reference and run inside the calls on t,
// while everything they name is still alive.
std::vector<ColumnSpec> track_columns(const TrackList& tracks, const SourceRootMap& source_roots,
                                      const enrich::EnrichmentData* enrichment,
                                      const std::vector<CurveFeatures>& curves,
                                      const std::vector<CompositeAxes>& axes,
                                      const TrackPopularityColumns& popularity, const std::vector<bool>& canonical) {
  const auto record = [&](std::size_t i) -> const AnalysisRecord& { return *tracks[i]; };
  const auto a = [&](std::size_t i) -> const AnalysisDto& { return tracks[i]->analysis; };
  // Null stands for a record without tags, so the tag cells test for it before they read a field.
  const auto tags = [&](std::size_t i) -> const TagsDto* { return tracks[i]->tags ? &*tracks[i]->tags : nullptr; };
  // field is captured by copy because the returned function outlives this call and its parameter.
  // The reference captures name locals of track_columns, which live until the columns are built.
  const auto tag_number = [&](std::optional<std::uint32_t> TagsDto::*field) {
    return [&, field](std::size_t i) -> std::optional<std::int64_t> {
      const TagsDto* t = tags(i);
      return t && (t->*field) ? std::optional<std::int64_t>(*(t->*field)) : std::nullopt;
    };
  };
  const auto tag_text = [&](std::optional<std::string> TagsDto::*field) {
    return [&, field](std::size_t i) { return tags(i) ? normalize::trimmed_tag(tags(i)->*field) : std::nullopt; };
  };
  TableBuilder t(tracks.size());
  t.text("content_hash", [&](std::size_t i) { return record(i).source.content_hash; });
  // A title tag wins; when tag_text gives nothing, the file name stands in, so an untagged "/m/01
  // Intro.flac" is titled "01 Intro" and the cell is filled either way.
  t.text("title", [&](std::size_t i) {
    auto title = tag_text(&TagsDto::title)(i);
    return title ? std::move(*title) : file_title(record(i).source.path);
  });
  t.text("path", [&](std::size_t i) { return record(i).source.path; });
  // A hash without an entry gives an empty cell, and two tracks with the same hash get the same
  // root.
  t.text("source_root", [&](std::size_t i) -> std::optional<std::string> {
    const auto found = source_roots.find(record(i).source.content_hash);
    return found == source_roots.end() ? std::nullopt : std::optional(found->second);
  });
  t.text("filename", [&](std::size_t i) { return file_name(record(i).source.path); });
  t.text("artist_name", [&](std::size_t i) {
    // Stands in for the artist field of a record without tags, so artist_id decides the result for
    // both kinds of missing artist.
    const std::optional<std::string> none;
    return normalize::artist_id(tags(i) ? tags(i)->artist : none);
  });
  t.text("album_name", tag_text(&TagsDto::album));
  t.text("genre_tag", tag_text(&TagsDto::genre));
  t.text("format", [&](std::size_t i) { return record(i).source.format; });
  t.int64("year", tag_number(&TagsDto::year));
  t.int64("original_year", tag_number(&TagsDto::original_year));
  // Tells which tag dates the track. original_year is tested first, so a track with original_year
  // 1975 and year 2011 gives "original_year"; with year alone it gives "file_year", and with
  // neither the cell is empty.
  t.text("era_source", [&](std::size_t i) -> std::optional<std::string> {
    const TagsDto* tag = tags(i);
    if (tag && tag->original_year) return "original_year";
    if (tag && tag->year) return "file_year";
    return std::nullopt;
  });
  t.int64("track_no", tag_number(&TagsDto::track_no));
  t.int64("file_size", [&](std::size_t i) { return static_cast<std::int64_t>(record(i).source.file_size); });
  t.int64("energy_level", [&](std::size_t i) {
    return a(i).energy_level ? std::optional<std::int64_t>(*a(i).energy_level) : std::nullopt;
  });
  // An analysis without a segment list gives an empty cell, while a list with no segments gives 0.
  t.int64("n_segments", [&](std::size_t i) {
    return a(i).segments ? std::optional<std::int64_t>(a(i).segments->size()) : std::nullopt;
  });
  t.int64("analysis_schema_version", [&](std::size_t i) { return std::int64_t{a(i).provenance.schema_version}; });
  t.int64("embedding_version", [&](std::size_t i) {
    return a(i).embedding_version ? std::optional<std::int64_t>(*a(i).embedding_version) : std::nullopt;
  });
  t.text("genre_model_id", [&](std::size_t i) { return a(i).provenance.genre_model_id; });
  t.text("vocalness_model_id", [&](std::size_t i) { return a(i).provenance.vocalness_model_id; });
  t.text("aggression_model_id", [&](std::size_t i) { return a(i).provenance.aggression_model_id; });
  // A double holds every float exactly, so nothing is rounded here; a stored 0.1f shows up as
  // about 0.1000000015.
  for (const auto& [name, field] : kRequiredFloats) {
    t.float64(name, [&](std::size_t i) { return double{a(i).*field}; });
  }
  for (const auto& [name, field] : kOptionalFloats) {
    t.float64(name, [&](std::size_t i) {
      const auto& value = a(i).*field;
      return value ? std::optional<double>(*value) : std::nullopt;
    });
  }
  t.float64("macro_dynamics", [&](std::size_t i) { return curves[i].macro_dynamics; });
  t.float64("energy_arc_range", [&](std::size_t i) { return curves[i].energy_arc_range; });
  t.float64("energy_builds_per_min", [&](std::size_t i) { return curves[i].energy_builds_per_min; });
  t.float64("flow_smoothness", [&](std::size_t i) { return curves[i].flow_smoothness; });
  t.int64("chord_vocab", [&](std::size_t i) { return widen(curves[i].chord_vocab); });
  t.float64("chord_entropy", [&](std::size_t i) { return curves[i].chord_entropy; });
  t.float64("chord_churn", [&](std::size_t i) { return curves[i].chord_churn; });
  t.float64("tempo_steadiness", [&](std::size_t i) { return curves[i].tempo_steadiness; });
  t.float64("seg_density", [&](std::size_t i) { return curves[i].seg_density; });
  t.boolean("is_music", [&](std::size_t i) { return bool{axes[i].is_music}; });
  t.float64("arousal_index", [&](std::size_t i) { return axes[i].arousal_index; });
  t.float64("valence_index", [&](std::size_t i) { return axes[i].valence_index; });
  t.float64("tension_index", [&](std::size_t i) { return axes[i].tension_index; });
  t.float64("recording_quality", [&](std::size_t i) { return axes[i].recording_quality; });
  t.text("quality_tier", [&](std::size_t i) { return axes[i].quality_tier; });
  // popularity holds one list per column, each indexed by track, whereas curves and axes hold one
  // struct per track.
  t.int64("lastfm_listeners", [&](std::size_t i) { return popularity.listeners[i]; });
  t.int64("lastfm_playcount", [&](std::size_t i) { return popularity.playcount[i]; });
  t.boolean("has_lastfm_match", [&](std::size_t i) { return bool{popularity.has_match[i]}; });
  t.float64("popularity", [&](std::size_t i) { return popularity.popularity[i]; });
  // The braces take a plain bool out of the vector<bool> element, which a library may hand out as
  // a proxy object.
  t.boolean("is_canonical", [&](std::size_t i) { return bool{canonical[i]}; });
  for (const auto& [name, field] : kTrailingTexts) {
    t.text(name, [&](std::size_t i) { return a(i).*field; });
  }
  // Without enrichment these four columns are left out altogether, not filled with empty cells.
  if (enrichment) {
    std::vector<const enrich::TrackEnrich*> entries;
    // Gives one entry per track in track order, with null where the lookup found nothing or the
    // entry is unfetched or failed, so i still matches. The pointers lead into the map of
    // `enrichment`, which must not change while they are used.
    for (const auto* track : tracks) {
      const auto found = enrichment->tracks.find(track->source.content_hash);
      const bool usable = found != enrichment->tracks.end() && found->second.fetched && !found->second.failed;
      entries.push_back(usable ? &found->second : nullptr);
    }
    const auto entry_text = [&](std::optional<std::string> enrich::TrackEnrich::*field) {
      return [&, field](std::size_t i) { return entries[i] ? entries[i]->*field : std::nullopt; };
    };
    t.text("mbid", entry_text(&enrich::TrackEnrich::mbid));
    t.text("lastfm_url", entry_text(&enrich::TrackEnrich::url));
    t.text("original_album", entry_text(&enrich::TrackEnrich::album_title));
    t.int64("original_album_position",
            [&](std::size_t i) { return entries[i] ? entries[i]->album_position : std::nullopt; });
  }
  return t.take();
}

std::expected<void, error::CadentiaError> add_tracks(DirGraph& graph, const TrackList& tracks,
                                                     const SourceRootMap& source_roots,
                                                     const enrich::EnrichmentData* enrichment,
                                                     const std::vector<CurveFeatures>& curves,
                                                     const std::vector<CompositeAxes>& axes,
                                                     const TrackPopularityColumns& popularity,
                                                     const std::vector<bool>& canonical) {
  if (tracks.empty()) return {};
  // The last two names have to match columns that track_columns builds.
  return add_table(graph, track_columns(tracks, source_roots, enrichment, curves, axes, popularity, canonical),
                   "Track", "content_hash", "title");
}

}  // namespace cadentia::graph
