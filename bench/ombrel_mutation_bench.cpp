// Bulk loading: add_nodes of 1,000,000 rows (id, title, six typed columns) against copying the
// same cells from the frame into plain vectors, and add_edges_from_specs of 2,000,000 specs
// between two types of 500,000 nodes against resolving the ids through std::unordered_map and
// appending the pairs to a vector; one add_edges_from_specs call with one relationship on a
// 100,000-track graph against the same call on a 20,000-track graph; and the rollback of an
// 80,000-row add_nodes against the load itself.
// limit add_edges_2m_vs_map_fill <= 4
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/mutation/add_edges.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"
#include "ombrel/graph/storage/backend/undo_replay.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::datatypes::ColumnType;
using ombrel::datatypes::DataFrame;
using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
namespace mutation = ombrel::graph::mutation;

const std::int64_t kRows = bench_support::scaled<std::int64_t>(1'000'000, 10'000);
const std::int64_t kPeers = bench_support::scaled<std::int64_t>(500'000, 5'000);
const std::int64_t kSpecs = bench_support::scaled<std::int64_t>(2'000'000, 20'000);

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Tracks: an Int64 id, a title and six columns of four kinds.
DataFrame track_table(std::int64_t rows) {
  std::vector<std::optional<std::int64_t>> ids, years, plays;
  std::vector<std::optional<std::string>> titles, genres;
  std::vector<std::optional<double>> bpm, energy;
  std::vector<std::optional<bool>> vocal;
  for (std::int64_t i = 0; i < rows; ++i) {
    ids.push_back(i);
    titles.push_back(fmt::format("Track {}", i));
    years.push_back(1960 + i % 60);
    plays.push_back(i * 7 % 1000);
    genres.push_back(i % 3 == 0 ? "rock" : "jazz");
    bpm.push_back(60.0 + static_cast<double>(i % 120));
    energy.push_back(static_cast<double>(i % 100) / 100.0);
    vocal.push_back(i % 2 == 0);
  }
  DataFrame table;
  (void)table.add_column("id", ColumnType::Int64, std::move(ids));
  (void)table.add_column("title", ColumnType::String, std::move(titles));
  (void)table.add_column("year", ColumnType::Int64, std::move(years));
  (void)table.add_column("plays", ColumnType::Int64, std::move(plays));
  (void)table.add_column("genre", ColumnType::String, std::move(genres));
  (void)table.add_column("bpm", ColumnType::Float64, std::move(bpm));
  (void)table.add_column("energy", ColumnType::Float64, std::move(energy));
  (void)table.add_column("vocal", ColumnType::Boolean, std::move(vocal));
  return table;
}

// The floor: every cell of the frame read as a Value and kept in one plain vector per column.
std::size_t fill_vectors(const DataFrame& table, std::int64_t rows) {
  std::vector<std::vector<Value>> columns(table.columns.size());
  for (auto& column : columns) column.reserve(static_cast<std::size_t>(rows));
  for (std::int64_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
      columns[c].push_back(table.columns[c].get_value(static_cast<std::size_t>(r)).value_or(Value::null()));
    }
  }
  return columns.back().size();
}

void bench_add_nodes_1m_vs_vector_fill(benchmark::State& state) {
  const DataFrame table = track_table(kRows);
  double load_seconds = 0, floor_seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(fill_vectors(table, kRows));
    floor_seconds += seconds_since(start);
    DirGraph graph;
    DataFrame copy = table;
    start = std::chrono::steady_clock::now();
    const auto report = mutation::add_nodes(graph, std::move(copy), "Track", "id", "title", std::nullopt);
    load_seconds += seconds_since(start);
    if (!report || report->nodes_created != static_cast<std::size_t>(kRows)) state.SkipWithError("load failed");
  }
  state.counters["FIGURE_add_nodes_1m_vs_vector_fill"] = load_seconds / floor_seconds;
  state.counters["add_nodes_ms"] = load_seconds * 1e3 / static_cast<double>(state.iterations());
  state.counters["vector_fill_ms"] = floor_seconds * 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(bench_add_nodes_1m_vs_vector_fill)->Iterations(2)->Unit(benchmark::kMillisecond);

DirGraph two_types() {
  DirGraph graph;
  for (const char* type : {"Artist", "Track"}) {
    std::vector<std::optional<std::int64_t>> ids;
    for (std::int64_t i = 0; i < kPeers; ++i) ids.push_back(i);
    DataFrame table;
    (void)table.add_column("id", ColumnType::Int64, std::move(ids));
    (void)mutation::add_nodes(graph, std::move(table), type, "id", std::nullopt, std::nullopt);
  }
  return graph;
}

std::vector<mutation::EdgeSpec> edge_specs() {
  std::vector<mutation::EdgeSpec> specs;
  specs.reserve(kSpecs);
  for (std::int64_t i = 0; i < kSpecs; ++i) {
    specs.push_back({"Artist", "Track", "PERFORMED", Value::int64(i % kPeers), Value::int64((i * 7919) % kPeers), {}});
  }
  return specs;
}

// The floor: both ends of every spec resolved through one std::unordered_map per type, the
// pairs appended to a vector.
std::size_t resolve_with_maps(const std::vector<mutation::EdgeSpec>& specs) {
  std::unordered_map<std::int64_t, std::uint32_t> artists, tracks;
  artists.reserve(kPeers);
  tracks.reserve(kPeers);
  for (std::int64_t i = 0; i < kPeers; ++i) {
    artists.emplace(i, static_cast<std::uint32_t>(i));
    tracks.emplace(i, static_cast<std::uint32_t>(kPeers + i));
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  pairs.reserve(specs.size());
  for (const auto& spec : specs) {
    pairs.emplace_back(artists.at(spec.source_id.as_int64()), tracks.at(spec.target_id.as_int64()));
  }
  return pairs.size();
}

void bench_add_edges_2m_vs_map_fill(benchmark::State& state) {
  const std::vector<mutation::EdgeSpec> specs = edge_specs();
  double load_seconds = 0, floor_seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(resolve_with_maps(specs));
    floor_seconds += seconds_since(start);
    DirGraph graph = two_types();
    std::vector<mutation::EdgeSpec> copy = specs;
    start = std::chrono::steady_clock::now();
    const auto counts = mutation::add_edges_from_specs(graph, std::move(copy));
    load_seconds += seconds_since(start);
    if (!counts || counts->written != static_cast<std::size_t>(kSpecs)) state.SkipWithError("load failed");
  }
  state.counters["FIGURE_add_edges_2m_vs_map_fill"] = load_seconds / floor_seconds;
  state.counters["add_edges_ms"] = load_seconds * 1e3 / static_cast<double>(state.iterations());
  state.counters["map_fill_ms"] = floor_seconds * 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(bench_add_edges_2m_vs_map_fill)->Iterations(2)->Unit(benchmark::kMillisecond);

// A statement that loads 80,000 rows and is rolled back: the rollback replays one undo step
// per node, newest first, and costs about what the load did.
void bench_add_nodes_rollback_vs_load(benchmark::State& state) {
  const std::int64_t kRollbackRows = bench_support::scaled<std::int64_t>(80'000, 800);
  const DataFrame table = track_table(kRollbackRows);
  double load_seconds = 0, rollback_seconds = 0;
  for (auto _ : state) {
    DirGraph graph;
    graph.backend.install_undo_journal();
    DataFrame copy = table;
    auto start = std::chrono::steady_clock::now();
    const auto report = mutation::add_nodes(graph, std::move(copy), "Track", "id", "title", std::nullopt);
    load_seconds += seconds_since(start);
    if (!report || report->nodes_created != static_cast<std::size_t>(kRollbackRows)) state.SkipWithError("load failed");
    auto journal = graph.backend.take_undo_journal();
    start = std::chrono::steady_clock::now();
    ombrel::graph::storage::backend::replay_undo(graph.backend, std::move(*journal), &graph);
    rollback_seconds += seconds_since(start);
    if (graph.backend.node_count() != 0) state.SkipWithError("rollback left nodes");
  }
  state.counters["FIGURE_add_nodes_rollback_vs_load"] = rollback_seconds / load_seconds;
  state.counters["load_ms"] = load_seconds * 1e3 / static_cast<double>(state.iterations());
  state.counters["rollback_ms"] = rollback_seconds * 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(bench_add_nodes_rollback_vs_load)->Iterations(3)->Unit(benchmark::kMillisecond);

// A library of `tracks` tracks keyed by a text hash, their artists (one per ten tracks) keyed
// by name, and one BY relationship per track.
DirGraph library(std::int64_t tracks) {
  DirGraph graph;
  std::vector<std::optional<std::string>> hashes, titles, genres;
  std::vector<std::optional<double>> bpm;
  for (std::int64_t i = 0; i < tracks; ++i) {
    hashes.push_back(fmt::format("{:016x}", static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull));
    titles.push_back(fmt::format("Track {}", i));
    genres.push_back(i % 3 == 0 ? "rock" : "jazz");
    bpm.push_back(60.0 + static_cast<double>(i % 120));
  }
  DataFrame table;
  (void)table.add_column("content_hash", ColumnType::String, hashes);
  (void)table.add_column("title", ColumnType::String, std::move(titles));
  (void)table.add_column("genre", ColumnType::String, std::move(genres));
  (void)table.add_column("bpm", ColumnType::Float64, std::move(bpm));
  if (!mutation::add_nodes(graph, std::move(table), "Track", "content_hash", "title", std::nullopt)) std::abort();
  std::vector<std::optional<std::string>> names;
  for (std::int64_t i = 0; i < tracks / 10; ++i) names.push_back(fmt::format("Artist {}", i));
  DataFrame artists;
  (void)artists.add_column("name", ColumnType::String, std::move(names));
  if (!mutation::add_nodes(graph, std::move(artists), "Artist", "name", std::nullopt, std::nullopt)) std::abort();
  std::vector<mutation::EdgeSpec> specs;
  for (std::int64_t i = 0; i < tracks; ++i) {
    specs.push_back({"Track", "Artist", "BY", Value::string(*hashes[i]), Value::string(fmt::format("Artist {}", i / 10)), {}});
  }
  if (!mutation::add_edges_from_specs(graph, std::move(specs))) std::abort();
  return graph;
}

// Evicts the caches, as a single relationship added now and then meets them: without it the
// smaller graph would run from cache and the ratio would weigh cache sizes, not work.
void evict_caches() {
  static std::vector<char> sweep(std::size_t{64} << 20);
  for (std::size_t i = 0; i < sweep.size(); i += 64) sweep[i] = static_cast<char>(sweep[i] + 1);
  benchmark::DoNotOptimize(sweep.data());
}

// The best of `rounds` one-relationship loads between two tracks of the graph, each from cold caches.
double best_one_edge_seconds(DirGraph& graph, std::int64_t tracks, const char* source_type, const char* target_type,
                             const char* connection, int rounds) {
  double best = 1e9;
  for (int r = 0; r < rounds; ++r) {
    const std::int64_t a = (r * 7919) % tracks;
    const std::int64_t b = (r * 104729 + 1) % tracks;
    const Value source = Value::string(fmt::format("{:016x}", static_cast<std::uint64_t>(a) * 0x9E3779B97F4A7C15ull));
    const Value target = std::string_view(target_type) == "Artist"
                             ? Value::string(fmt::format("Artist {}", b / 10))
                             : Value::string(fmt::format("{:016x}", static_cast<std::uint64_t>(b) * 0x9E3779B97F4A7C15ull));
    std::vector<mutation::EdgeSpec> one{{source_type, target_type, connection, source, target, {}}};
    evict_caches();
    const auto start = std::chrono::steady_clock::now();
    const auto counts = mutation::add_edges_from_specs(graph, std::move(one));
    best = std::min(best, seconds_since(start));
    if (!counts || counts->written != 1) std::abort();
  }
  return best;
}

// One relationship onto an existing type (its id index built by the node load) and one of a
// new type between tracks after the id index of Track was dropped (the first load builds it
// again, untimed; the rest must find it).
void bench_add_one_edge_100k_vs_20k(benchmark::State& state) {
  const std::int64_t kSmall = bench_support::scaled<std::int64_t>(20'000, 200);
  const std::int64_t kLarge = bench_support::scaled<std::int64_t>(100'000, 1'000);
  DirGraph small = library(kSmall);
  DirGraph large = library(kLarge);
  double ratio = 0;
  for (auto _ : state) {
    double by[2], version_of[2], first[2];
    for (int i = 0; i < 2; ++i) {
      DirGraph& graph = i == 0 ? small : large;
      const std::int64_t tracks = i == 0 ? kSmall : kLarge;
      by[i] = best_one_edge_seconds(graph, tracks, "Track", "Artist", "BY", 51);
      graph.id_indices.remove("Track");
      first[i] = best_one_edge_seconds(graph, tracks, "Track", "Track", "VERSION_OF", 1);
      version_of[i] = best_one_edge_seconds(graph, tracks, "Track", "Track", "VERSION_OF", 51);
    }
    ratio = std::max(by[1] / by[0], version_of[1] / version_of[0]);
    state.counters["by_20k_us"] = by[0] * 1e6;
    state.counters["by_100k_us"] = by[1] * 1e6;
    state.counters["version_of_20k_us"] = version_of[0] * 1e6;
    state.counters["version_of_100k_us"] = version_of[1] * 1e6;
    state.counters["first_without_id_index_100k_ms"] = first[1] * 1e3;
  }
  state.counters["FIGURE_add_one_edge_100k_vs_20k"] = ratio;
}
BENCHMARK(bench_add_one_edge_100k_vs_20k)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
