// Music graph build benchmarks over 20,000 records shaped like a three-minute track's, with
// distinct embeddings around 400 styles:
// - the build input fingerprint against rendering the same records' pretty JSON alone
//   (FIGURE_fingerprint_vs_json_render, goal at most 1.3);
// - the build's node and base-relationship steps (the whole build less its similarity,
//   song, Camelot and style steps, timed alone on the same tables) against the sum of their own
//   bulk node and relationship loads and the fingerprint (FIGURE_build_spine_overhead, goal at
//   most 1.5);
// - the whole build and its save against its 20,000 exact 11-nearest searches alone on the
//   built graph's similarity store (FIGURE_build_20k_vs_knn, goal at most 1.5);
// - the build's peak resident memory, records included, against the resident size of the
//   records alone, each in a child process of its own (FIGURE_build_20k_peak_vs_records, goal
//   at most 3).
// limit build_20k_peak_vs_records <= 3
// limit build_20k_vs_knn <= 1.5
// limit build_spine_overhead <= 1.5
// limit fingerprint_vs_json_render <= 1.3
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "cadentia/graph/build.hpp"
#include "cadentia/graph/derive.hpp"
#include "cadentia/graph/edges.hpp"
#include "cadentia/graph/fingerprint.hpp"
#include "cadentia/graph/similar_to.hpp"
#include "cadentia/graph/song.hpp"
#include "cadentia/graph/song_nodes.hpp"
#include "cadentia/graph/styles.hpp"
#include "cadentia/record/analysis_record.hpp"
#include "ombrel/graph/algorithms/vector_search.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/schema/current_selection.hpp"
#include "support/best_of.hpp"
#include "support/child_peak.hpp"
#include "support/music_records.hpp"
#include "support/scale.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using cadentia::record::AnalysisRecord;
namespace graph = cadentia::graph;

const std::size_t kRecords = bench_support::scaled<std::size_t>(20000, 200);
constexpr std::size_t kStyles = 400;
constexpr int kRounds = 3;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

const std::vector<AnalysisRecord>& records() {
  static const std::vector<AnalysisRecord> all = bench_support::make_records(kRecords, kStyles);
  return all;
}

auto build(const std::vector<AnalysisRecord>& input) {
  return graph::build_graph_from_sources({{"/lib", std::nullopt, input}}, nullptr, "lib");
}

void bench_fingerprint_vs_json_render(benchmark::State& state) {
  double render = 0.0;
  double fingerprint = 0.0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    bytes = 0;
    for (const auto& r : records()) bytes += r.to_json_pretty()->size();
    render += seconds_since(start);
    benchmark::DoNotOptimize(bytes);
    start = Clock::now();
    benchmark::DoNotOptimize(graph::build_input_fingerprint(records()));
    fingerprint += seconds_since(start);
  }
  state.counters["json_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["fingerprint_GBps"] = static_cast<double>(bytes) * state.iterations() / fingerprint / 1e9;
  state.counters["FIGURE_fingerprint_vs_json_render"] = fingerprint / render;
}
BENCHMARK(bench_fingerprint_vs_json_render)->Unit(benchmark::kMillisecond)->Iterations(3);

// The loads the build makes, with every table and relationship list prepared beforehand,
// then (untimed) its similarity store; what the similarity steps need is kept.
struct Spine {
  double load_seconds = 0.0;
  ombrel::graph::dir_graph::DirGraph graph;
  graph::TrackList tracks;
  graph::OptionalNumbers qualities;
  std::vector<bool> matches;
  graph::song::SongGrouping grouping;
};

std::unique_ptr<Spine> load_spine() {
  auto spine = std::make_unique<Spine>();
  graph::TrackList& tracks = spine->tracks;
  for (const auto& r : records()) tracks.push_back(&r);
  std::sort(tracks.begin(), tracks.end(),
            [](const auto* a, const auto* b) { return a->source.content_hash < b->source.content_hash; });
  graph::SourceRootMap roots;
  graph::ArtistCounts artists;
  graph::AlbumMap albums;
  graph::TextSet genres, decades;
  for (const auto* t : tracks) {
    roots.emplace(t->source.content_hash, "/lib");
    const std::string artist = graph::track_artist_id(*t);
    ++artists[artist];
    albums.try_emplace(*graph::track_album_id(*t, artist), graph::AlbumEntry{*t->tags->album, artist, t->tags->year});
    genres.insert(*graph::track_genre_id(*t));
    decades.insert(*graph::track_decade(*t));
  }
  std::vector<graph::CurveFeatures> curves;
  for (const auto* t : tracks) curves.push_back(graph::curve_features(*t));
  const auto axes = graph::composite_axes(tracks, curves);
  for (const auto& axis : axes) spine->qualities.push_back(axis.recording_quality);
  const auto popularity = graph::track_popularity_columns(tracks, nullptr);
  spine->matches = popularity.has_match;
  spine->grouping = graph::song::group_songs(tracks, spine->qualities, spine->matches);
  auto track_table =
      *graph::build_df(graph::track_columns(tracks, roots, nullptr, curves, axes, popularity, spine->grouping.canonical));
  auto specs = graph::build_edges(tracks, albums, roots);
  const std::map<std::string, std::uint64_t> counts{{"/lib", tracks.size()}};
  const std::map<std::string, std::optional<std::string>> scans{{"/lib", std::nullopt}};

  auto& g = spine->graph;
  const auto start = Clock::now();
  const std::map<std::string, std::string> fingerprints{{"/lib", *graph::build_input_fingerprint(records())}};
  (void)graph::add_artists(g, artists, nullptr);
  (void)graph::add_albums(g, albums, nullptr);
  (void)graph::add_genres(g, genres);
  (void)graph::add_keys(g);
  (void)graph::add_tempo_bands(g);
  (void)graph::add_energy_levels(g);
  (void)graph::add_decades(g, decades);
  (void)graph::add_sources(g, counts, scans, fingerprints);
  (void)graph::add(g, std::move(track_table), "Track", "content_hash", "title");
  benchmark::DoNotOptimize(ombrel::graph::mutation::add_edges_from_specs(g, std::move(specs)));
  spine->load_seconds = seconds_since(start);
  if (!graph::fill_similarity_store(g, tracks)) std::abort();
  return spine;
}

// The build's steps after the spine, alone: SIMILAR_TO (its seconds in `similar_to`), refined
// songs, Camelot adjacency, styles.
bool similarity_steps(Spine& spine, double& similar_to) {
  auto& g = spine.graph;
  const auto start = Clock::now();
  auto similar = graph::derive::add_similar_to(g, spine.tracks);
  similar_to = seconds_since(start);
  if (!similar) return false;
  const auto refined =
      graph::song::refine_songs(spine.tracks, spine.qualities, spine.matches, spine.grouping.groups, *similar);
  return graph::song::update_canonical_flags(g, spine.tracks, refined.canonical) &&
         graph::song::add_songs(g, refined.groups) && graph::derive::add_camelot_adjacent(g) &&
         graph::derive::add_styles(g, spine.tracks, *similar);
}

void bench_build_spine_overhead(benchmark::State& state) {
  double whole_build = 1e9;
  double steps = 1e9;
  double similar_to = 1e9;
  double floor = 1e9;
  for (auto _ : state) {
    const double whole = bench_support::seconds_of([&] {
      if (!build(records())) state.SkipWithError("the build failed");
    });
    whole_build = std::min(whole_build, whole);
    auto spine = load_spine();
    floor = std::min(floor, spine->load_seconds);
    double similar_to_round = 0.0;
    steps = std::min(steps, bench_support::seconds_of([&] {
                       if (!similarity_steps(*spine, similar_to_round)) state.SkipWithError("the similarity steps failed");
                     }));
    similar_to = std::min(similar_to, similar_to_round);
  }
  state.counters["build_s"] = whole_build;
  state.counters["similarity_steps_s"] = steps;
  state.counters["similar_to_s"] = similar_to;
  state.counters["loads_s"] = floor;
  state.counters["FIGURE_build_spine_overhead"] = (whole_build - steps) / floor;
}
BENCHMARK(bench_build_spine_overhead)->Unit(benchmark::kMillisecond)->Iterations(kRounds);

// The exact 11-nearest search of every track over every Track node of the built graph's
// similarity store, as SIMILAR_TO asks them.
void nearest_searches(const ombrel::graph::dir_graph::DirGraph& g) {
  ombrel::graph::schema::CurrentSelection candidates;
  candidates.levels.back().groups.emplace(std::nullopt, g.type_indices.get("Track")->to_vec());
  const ombrel::graph::algorithms::VectorSearchOptions options{
      .top_k = 11, .metric = ombrel::graph::algorithms::DistanceMetric::Euclidean, .exact = true,
      .metric_from_store = false};
  for (const auto& r : records()) {
    const auto query = graph::preweight(*r.analysis.embedding);
    benchmark::DoNotOptimize(ombrel::graph::algorithms::vector_search(g, candidates, "similarity", query, options));
  }
}

void bench_build_20k_vs_knn(benchmark::State& state) {
  const std::string out = (std::filesystem::temp_directory_path() /
                           fmt::format("cadentia_build_bench_{}.omb", getpid())).string();
  double build_and_save = 1e9;
  double searches = 1e9;
  for (auto _ : state) {
    std::shared_ptr<ombrel::graph::dir_graph::DirGraph> built;
    build_and_save = std::min(build_and_save, bench_support::seconds_of([&] {
                                auto made = build(records());
                                if (!made || !graph::save(*made, out)) return state.SkipWithError("the build failed");
                                built = std::move(*made);
                              }));
    if (!built) break;
    searches = std::min(searches, bench_support::seconds_of([&] { nearest_searches(*built); }));
  }
  std::filesystem::remove(out);
  state.counters["build_s"] = build_and_save;
  state.counters["knn_s"] = searches;
  state.counters["FIGURE_build_20k_vs_knn"] = build_and_save / searches;
}
BENCHMARK(bench_build_20k_vs_knn)->Unit(benchmark::kMillisecond)->Iterations(kRounds);

void bench_build_20k_peak_vs_records(benchmark::State& state) {
  double baseline = -1.0;
  double records_peak = -1.0;
  double build_peak = -1.0;
  for (auto _ : state) {
    baseline = cadentia::bench::child_peak_mb([] { return true; });
    records_peak = cadentia::bench::child_peak_mb([] {
      benchmark::DoNotOptimize(bench_support::make_records(kRecords, kStyles));
      return true;
    });
    build_peak = cadentia::bench::child_peak_mb([] {
      const auto input = bench_support::make_records(kRecords, kStyles);
      return build(input).has_value();
    });
  }
  if (baseline < 0 || records_peak < 0 || build_peak < 0) state.SkipWithError("a child could not report its peak");
  state.counters["records_mb"] = records_peak - baseline;
  state.counters["build_peak_mb"] = build_peak - baseline;
  state.counters["FIGURE_build_20k_peak_vs_records"] = (build_peak - baseline) / (records_peak - baseline);
}
BENCHMARK(bench_build_20k_peak_vs_records)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
