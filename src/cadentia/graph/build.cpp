#include "cadentia/graph/build.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include "cadentia/enrich/enrichment_data.hpp"
#include "cadentia/graph/derive.hpp"
#include "cadentia/graph/edges.hpp"
#include "cadentia/graph/enrichment_edges.hpp"
#include "cadentia/graph/fingerprint.hpp"
#include "cadentia/graph/normalize.hpp"
#include "cadentia/graph/similar_to.hpp"
#include "cadentia/graph/styles.hpp"
#include "cadentia/graph/song_nodes.hpp"
#include "cadentia/graph/tracks.hpp"
#include "cadentia/record/analysis_record.hpp"
#include "common/text/utf8.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/portable_writer.hpp"

namespace cadentia::graph {
namespace {

using Result = std::expected<void, error::CadentiaError>;

// What the steps of one build hand to each other, every map ordered by key bytes.
struct WorkingSets {
  std::map<std::string, std::uint64_t> track_counts;
  std::map<std::string, std::optional<std::string>> scan_fingerprints;
  std::map<std::string, std::string> input_fingerprints;
  SourceRootMap source_roots;
  TrackList tracks;
  ArtistCounts artists;
  AlbumMap albums;
  TextSet genres;
  TextSet decades;
  OptionalNumbers qualities;  // one recording quality per track
  std::vector<bool> matches;  // one Last.fm match flag per track
  song::SongGrouping grouping;
};

// Each source's count entry and scan fingerprint; the first source of a root wins.
void note_sources(const std::vector<const SourceInput*>& ordered, WorkingSets& sets) {
  for (const SourceInput* source : ordered) {
    sets.track_counts.try_emplace(source->root, 0);
    sets.scan_fingerprints.try_emplace(source->root, source->scan_fingerprint);
  }
}

using Fingerprint = std::expected<std::string, error::CadentiaError>;

// Keeps each root's first input fingerprint, or gives the first source's failure.
Result keep_fingerprints(const std::vector<const SourceInput*>& ordered, std::vector<Fingerprint>& fingerprints,
                         WorkingSets& sets) {
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    if (!fingerprints[i]) return std::unexpected(std::move(fingerprints[i].error()));
    sets.input_fingerprints.try_emplace(ordered[i]->root, std::move(*fingerprints[i]));
  }
  return {};
}

void select_tracks(const std::vector<const SourceInput*>& ordered, WorkingSets& sets) {
  for (const SourceInput* source : ordered) {
    for (const auto& record : source->records) {
      if (!sets.source_roots.try_emplace(record.source.content_hash, source->root).second) continue;
      sets.tracks.push_back(&record);
      ++sets.track_counts[source->root];
    }
  }
  std::stable_sort(sets.tracks.begin(), sets.tracks.end(), [](const auto* a, const auto* b) {
    return a->source.content_hash < b->source.content_hash;
  });
}

void collect_entities(WorkingSets& sets) {
  for (const auto* track : sets.tracks) {
    const std::string artist = track_artist_id(*track);
    ++sets.artists[artist];
    if (!track->tags) continue;
    if (auto album = track_album_id(*track, artist)) {
      const std::string title = album->substr(artist.size() + 1);
      sets.albums.try_emplace(std::move(*album), AlbumEntry{title, artist, track->tags->year});
    }
    if (auto genre = track_genre_id(*track)) sets.genres.insert(std::move(*genre));
    if (auto decade = track_decade(*track)) sets.decades.insert(std::move(*decade));
  }
}

void insert_tags(const std::vector<std::string>& tags, TextSet& genres) {
  for (const auto& tag : tags) {
    const std::string_view trimmed = normalize::trim(tag);
    if (!trimmed.empty()) genres.insert(common::text::to_lower(trimmed));
  }
}

// Last.fm tags of the tracks and artists join the genres, whatever the entries' flags say.
void collect_enrichment_genres(const enrich::EnrichmentData& enrichment, WorkingSets& sets) {
  for (const auto* track : sets.tracks) {
    const auto found = enrichment.tracks.find(track->source.content_hash);
    if (found != enrichment.tracks.end()) insert_tags(found->second.tags, sets.genres);
  }
  for (const auto& [artist, count] : sets.artists) {
    const auto found = enrichment.artists.find(artist);
    if (found != enrichment.artists.end()) insert_tags(found->second.tags, sets.genres);
  }
}

Result add_small_kinds(DirGraph& graph, const WorkingSets& sets, const enrich::EnrichmentData* enrichment) {
  Result done;
  if (!sets.artists.empty()) done = add_artists(graph, sets.artists, enrichment);
  if (done && !sets.albums.empty()) done = add_albums(graph, sets.albums, enrichment);
  if (done && !sets.genres.empty()) done = add_genres(graph, sets.genres);
  if (done) done = add_keys(graph);
  if (done) done = add_tempo_bands(graph);
  if (done) done = add_energy_levels(graph);
  if (done) done = add_decades(graph, sets.decades);
  if (done) done = add_sources(graph, sets.track_counts, sets.scan_fingerprints, sets.input_fingerprints);
  return done;
}

// What the Track nodes and base relationships are loaded from, prepared before the graph is
// touched: each track's features and the base relationship specifications.
struct TrackTables {
  std::vector<CurveFeatures> curves;
  std::vector<CompositeAxes> axes;
  TrackPopularityColumns popularity;
  std::vector<EdgeSpec> base_edges;
};

// The track features, and with them the recording qualities, match flags and initial song
// grouping of the working sets.
TrackTables prepare_tracks(WorkingSets& sets, const enrich::EnrichmentData* enrichment) {
  TrackTables tables;
  // Each track's curve features stand alone, so they are computed on the pool.
  tables.curves.resize(sets.tracks.size());
  tbb::parallel_for(std::size_t{0}, sets.tracks.size(),
                    [&](std::size_t i) { tables.curves[i] = curve_features(*sets.tracks[i]); });
  tables.axes = composite_axes(sets.tracks, tables.curves);
  for (const auto& axis : tables.axes) sets.qualities.push_back(axis.recording_quality);
  tables.popularity = track_popularity_columns(sets.tracks, enrichment);
  sets.matches = tables.popularity.has_match;
  sets.grouping = song::group_songs(sets.tracks, sets.qualities, sets.matches);
  tables.base_edges = build_edges(sets.tracks, sets.albums, sets.source_roots);
  return tables;
}

Result add_track_nodes(DirGraph& graph, const WorkingSets& sets, const enrich::EnrichmentData* enrichment,
                       const TrackTables& tables) {
  return add_tracks(graph, sets.tracks, sets.source_roots, enrichment, tables.curves, tables.axes, tables.popularity,
                    sets.grouping.canonical);
}

Result add_library(DirGraph& graph, const WorkingSets& sets, std::size_t n_sources, std::string_view name,
                   double style_threshold) {
  const std::string library = n_sources < 2 ? std::string(name) : "multi-source";
  std::vector<ColumnSpec> columns{
      {"id", ColumnType::String, str1(library)},
      {"path", ColumnType::String, str1(library)},
      {"n_tracks", ColumnType::Int64, int1(sets.tracks.size())},
      {"build_input_fingerprint", ColumnType::String, str1(combined_build_input_fingerprint(sets.input_fingerprints))},
      {"schema_version", ColumnType::Int64, int1(kGraphSchemaVersion)},
      {"style_threshold", ColumnType::Float64, std::vector<std::optional<double>>{style_threshold}},
  };
  if (n_sources > 1) columns.push_back({"n_sources", ColumnType::Int64, int1(n_sources)});
  return add_table(graph, std::move(columns), "Library", "id", "path");
}

// The base and enrichment relationships, the similarity store and SIMILAR_TO, then what builds
// on it: refined songs, Camelot adjacency and styles. Gives the style cut-off. The store and
// the searches read only Track nodes, so the store is filled first and the searches scan it
// while `relationships` adds the base and enrichment relationships; refined songs and styles
// follow from the tracks and the pairs alone, so they are worked out while the pairs are
// written. A failing step's error is the one its order gives.
std::expected<double, error::CadentiaError> derive_similarity_kinds(DirGraph& graph, const WorkingSets& sets,
                                                                    const derive::Meanwhile& relationships) {
  if (Result stored = fill_similarity_store(graph, sets.tracks); !stored) {
    Result added = relationships();
    return std::unexpected(added ? std::move(stored.error()) : std::move(added.error()));
  }
  auto similar = derive::find_similar_to(graph, sets.tracks, relationships);
  if (!similar) return std::unexpected(std::move(similar.error()));
  song::SongGrouping refined;
  derive::StylePlan styles;
  tbb::task_group planning;
  planning.run([&] {
    refined = song::refine_songs(sets.tracks, sets.qualities, sets.matches, sets.grouping.groups, similar->edges);
  });
  planning.run([&] { styles = derive::plan_styles(sets.tracks, similar->edges); });
  Result done = derive::write_similar_to(graph, *similar);
  planning.wait();
  if (done) done = song::update_canonical_flags(graph, sets.tracks, refined.canonical);
  if (done) done = song::add_songs(graph, refined.groups);
  if (!done) return std::unexpected(std::move(done.error()));
  if (auto camelot = derive::add_camelot_adjacent(graph); !camelot) return std::unexpected(std::move(camelot.error()));
  auto written = derive::write_styles(graph, styles);
  if (!written) return std::unexpected(std::move(written.error()));
  return written->threshold;
}

}  // namespace

std::expected<std::shared_ptr<DirGraph>, error::CadentiaError> build_graph_from_sources(
    const std::vector<SourceInput>& sources, const enrich::EnrichmentData* enrichment, std::string_view name,
    const BuildCancelled& cancelled) {
  const auto stop = [&] { return cancelled && cancelled(); };
  const auto cancel_error = [] { return std::unexpected(graph_error(std::string(kBuildCancelled))); };
  auto graph = std::make_shared<DirGraph>();
  std::vector<const SourceInput*> ordered;
  for (const auto& source : sources) ordered.push_back(&source);
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) { return a->root < b->root; });
  WorkingSets sets;
  note_sources(ordered, sets);
  // The input fingerprints are computed on the pool while the tracks are selected and their
  // tables prepared, which neither reads them nor touches the graph.
  std::vector<Fingerprint> fingerprints(ordered.size());
  tbb::task_group fingerprinting;
  fingerprinting.run([&] {
    for (std::size_t i = 0; i < ordered.size(); ++i) fingerprints[i] = build_input_fingerprint(ordered[i]->records);
  });
  select_tracks(ordered, sets);
  collect_entities(sets);
  if (enrichment) collect_enrichment_genres(*enrichment, sets);
  TrackTables tables = prepare_tracks(sets, enrichment);
  fingerprinting.wait();
  if (auto kept = keep_fingerprints(ordered, fingerprints, sets); !kept) return std::unexpected(std::move(kept.error()));
  if (stop()) return cancel_error();
  Result done = add_small_kinds(*graph, sets, enrichment);
  if (done) done = add_track_nodes(*graph, sets, enrichment, tables);
  if (!done) return std::unexpected(std::move(done.error()));
  if (stop()) return cancel_error();
  const auto relationships = [&]() -> Result {
    Result added = derive::add_checked(*graph, std::move(tables.base_edges), "");
    if (added && enrichment) added = add_enrichment_edges(*graph, sets.tracks, sets.artists, *enrichment);
    return added;
  };
  const auto threshold = derive_similarity_kinds(*graph, sets, relationships);
  if (!threshold) return std::unexpected(threshold.error());
  if (stop()) return cancel_error();
  if (done = add_library(*graph, sets, sources.size(), name, *threshold); !done) {
    return std::unexpected(std::move(done.error()));
  }
  if (stop()) return cancel_error();
  return graph;
}

std::string library_name(std::string_view root) {
  std::string_view trimmed = root;
  while (trimmed.size() > 1 && (trimmed.ends_with('/') || trimmed.ends_with("/."))) {
    trimmed.remove_suffix(trimmed.ends_with('/') ? 1 : 2);
  }
  const auto slash = trimmed.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  const bool named = !last.empty() && last != "." && last != ".." && last != "/";
  return common::text::lossy_utf8(named ? last : root);
}

std::expected<void, error::CadentiaError> save(std::shared_ptr<DirGraph>& graph, std::string_view path,
                                               const std::function<bool()>& may_publish) {
  if (!common::text::is_valid_utf8(path)) {
    return std::unexpected(graph_error("non-UTF-8 path: " + common::text::lossy_utf8(path)));
  }
  ombrel::graph::io::SaveOptions options;
  options.may_publish = may_publish;
  auto saved = ombrel::graph::io::save_graph_with(graph, std::filesystem::path(std::string(path)), options);
  if (!saved && saved.error().message == ombrel::graph::io::kSaveCancelled) {
    return std::unexpected(graph_error(std::string(kBuildCancelled)));
  }
  if (!saved) return std::unexpected(graph_error(std::move(saved.error().message)));
  return {};
}

}  // namespace cadentia::graph
