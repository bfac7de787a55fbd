// Music graph build benchmarks over 20,000 records shaped like a three-minute track's:
// - the build input fingerprint against rendering the same records' pretty JSON alone
//   (FIGURE_fingerprint_vs_json_render, goal at most 1.3);
// - the build's node and base-relationship steps against the sum of their own bulk node and
//   relationship loads and the fingerprint (FIGURE_build_spine_overhead, goal at most 1.5).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cadentia/graph/build.hpp"
#include "cadentia/graph/edges.hpp"
#include "cadentia/graph/fingerprint.hpp"
#include "cadentia/graph/song.hpp"
#include "cadentia/record/analysis_record.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using cadentia::record::AnalysisRecord;
namespace graph = cadentia::graph;

constexpr std::size_t kRecords = 20000;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

AnalysisRecord sized_record(std::size_t n) {
  AnalysisRecord r;
  r.source = {fmt::format("{:064x}", n * 2654435761u), "mp3-audio-v1", fmt::format("Artist {}/{:05}.mp3", n % 500, n),
              5'000'000 + n, "mp3"};
  r.tags.emplace();
  r.tags->artist = fmt::format("Artist {}", n % 500);
  r.tags->title = fmt::format("Title {}", n % 7000);
  r.tags->album = fmt::format("Album {}", n % 1500);
  r.tags->genre = fmt::format("Genre {}", n % 40);
  r.tags->year = 1960 + static_cast<std::uint32_t>(n % 60);
  auto& a = r.analysis;
  a.provenance = {6, 22050, 512, "playlist", {}, {}, "tymbra-vocalness-v2", {}};
  a.duration_sec = 180.0f + static_cast<float>(n % 60);
  a.bpm = 60.0f + static_cast<float>(n % 120);
  a.bpm_raw = a.bpm;
  a.bpm_confidence = static_cast<float>(n % 100) / 100.0f;
  a.spectral_centroid_mean = 1500.0f + static_cast<float>(n % 300);
  a.onset_density = 2.0f + static_cast<float>(n % 10) / 10.0f;
  for (std::size_t i = 0; i < 360; ++i) a.beats.push_back(i * 43);
  for (std::size_t i = 0; i < 900; ++i) a.onset_frames.push_back(i * 17);
  a.loudness_curve = std::vector<float>(180, -14.25f);
  a.energy_curve = std::vector<float>(360, 0.5f);
  a.tempo_curve = std::vector<float>(180, 120.5f);
  a.chord_events = std::vector<cadentia::record::ChordEventDto>(90, {"C:maj", 1.5f, 3.25f});
  a.segments = std::vector<cadentia::record::SegmentEventDto>(12);
  a.key = std::string(graph::KEY_TABLE[n % 24].name);
  a.energy_level = static_cast<std::uint8_t>(1 + n % 10);
  a.dissonance = 0.3f;
  a.energy = 0.6f;
  a.embedding = std::vector<float>(48, 0.125f);
  a.embedding_version = 2;
  a.mfcc_mean = std::vector<float>(13, -3.5f);
  return r;
}

const std::vector<AnalysisRecord>& records() {
  static const std::vector<AnalysisRecord> all = [] {
    std::vector<AnalysisRecord> out;
    for (std::size_t n = 0; n < kRecords; ++n) out.push_back(sized_record(n));
    return out;
  }();
  return all;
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
  state.counters["hash_GBps"] = static_cast<double>(bytes) * state.iterations() / (fingerprint - render) / 1e9;
  state.counters["FIGURE_fingerprint_vs_json_render"] = fingerprint / render;
}
BENCHMARK(bench_fingerprint_vs_json_render)->Unit(benchmark::kMillisecond)->Iterations(3);

// The loads the build makes, with every table and relationship list prepared beforehand.
double floor_seconds() {
  graph::TrackList tracks;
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
  graph::OptionalNumbers qualities;
  for (const auto& axis : axes) qualities.push_back(axis.recording_quality);
  const auto popularity = graph::track_popularity_columns(tracks, nullptr);
  const auto grouping = graph::song::group_songs(tracks, qualities, popularity.has_match);
  auto track_table = *graph::build_df(graph::track_columns(tracks, roots, nullptr, curves, axes, popularity, grouping.canonical));
  auto specs = graph::build_edges(tracks, albums, roots);
  const std::map<std::string, std::uint64_t> counts{{"/lib", tracks.size()}};
  const std::map<std::string, std::optional<std::string>> scans{{"/lib", std::nullopt}};

  ombrel::graph::dir_graph::DirGraph g;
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
  return seconds_since(start);
}

void bench_build_spine_overhead(benchmark::State& state) {
  double build = 0.0;
  double floor = 0.0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto built = graph::build_graph_from_sources({{"/lib", std::nullopt, records()}}, nullptr, "lib");
    build += seconds_since(start);
    if (!built) state.SkipWithError(built.error().message().c_str());
    floor += floor_seconds();
  }
  state.counters["FIGURE_build_spine_overhead"] = build / floor;
}
BENCHMARK(bench_build_spine_overhead)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
