// Exact top-11 vector search over a 48-dimension Euclidean store of 1,000,000 tracks, the way
// the music builder derives its similarity edges: once on one pool thread beside a plain loop
// over the same buffer that only keeps the smallest squared distance, and once on the whole pool.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "ombrel/graph/algorithms/vector_search.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/schema/current_selection.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"
#include "support/random_tracks.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::datatypes::Value;
using ombrel::graph::algorithms::DistanceMetric;
using ombrel::graph::algorithms::VectorSearchOptions;
using ombrel::graph::algorithms::VectorSearchResult;
using ombrel::graph::dir_graph::DirGraph;
using ombrel::graph::dir_graph::NodeData;
using ombrel::graph::schema::CurrentSelection;
using ombrel::graph::schema::EmbeddingStore;
using ombrel::graph::storage::InternedKey;

const std::uint32_t kTracks = bench_support::scaled<std::uint32_t>(1'000'000, 10'000);
constexpr std::size_t kDimension = 48;
constexpr std::size_t kTopK = 11;
constexpr int kRounds = 9;

// A graph of kTracks Track nodes with one random vector each, filled in node order, and the
// selection of all of them in one group (in place, as the builder searches).
struct Library {
  DirGraph graph;
  CurrentSelection tracks;
  std::vector<float> query;
};

std::unique_ptr<Library> make_library() {
  auto library = std::make_unique<Library>();
  std::mt19937 rng(48);
  auto store = bench_support::add_random_tracks(library->graph, library->tracks, kTracks, kDimension, rng);
  std::normal_distribution<float> component(0.0f, 1.0f);
  library->graph.embeddings[{"Track", "similarity"}] = store;
  library->query.resize(kDimension);
  for (float& x : library->query) x = component(rng);
  return library;
}

// The floor: every squared distance over the flat buffer, the smallest kept, summed over eight
// lanes like the search's own kernel.
float smallest_squared_distance(std::span<const float> data, std::span<const float> query) {
  float best = std::numeric_limits<float>::infinity();
  for (std::size_t at = 0; at < data.size(); at += kDimension) {
    std::array<float, 8> lanes{};
    for (std::size_t j = 0; j < kDimension; j += 8) {
      for (std::size_t lane = 0; lane < 8; ++lane) {
        const float d = data[at + j + lane] - query[j + lane];
        lanes[lane] += d * d;
      }
    }
    const float sum = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
    best = sum < best ? sum : best;
  }
  return best;
}

// The floor cut into one run per pool thread: how far the machine's memory and free cores let
// a scan of this buffer scale at all.
float smallest_squared_distance_pooled(std::span<const float> data, std::span<const float> query) {
  const auto runs = static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
  const std::size_t per_run = (kTracks + runs - 1) / runs * kDimension;
  std::vector<float> best(runs);
  tbb::parallel_for(std::size_t{0}, runs, [&](std::size_t r) {
    const std::size_t begin = std::min(r * per_run, data.size());
    best[r] = smallest_squared_distance(data.subspan(begin, std::min(per_run, data.size() - begin)), query);
  });
  return *std::min_element(best.begin(), best.end());
}

std::vector<VectorSearchResult> search(const Library& library) {
  const VectorSearchOptions options{kTopK, DistanceMetric::Euclidean, true, false};
  return *ombrel::graph::algorithms::vector_search(library.graph, library.tracks, "similarity", library.query, options);
}

template <class Work>
double seconds_of(Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The fastest of kRounds runs of each measurement, the runs interleaved so that every one sees
// the same load of a shared machine.
struct Timings {
  double floor = 1e9, sequential = 1e9, pooled = 1e9, floor_pooled = 1e9;
};

void bench_vector_scan(benchmark::State& state) {
  const auto library = make_library();
  const auto* store = library->graph.embedding_store("Track", "similarity");
  tbb::task_arena one_thread(1);
  tbb::task_arena pool;  // the pool's own thread count
  const auto found = one_thread.execute([&] { return search(*library); });
  const float floor_best = smallest_squared_distance(store->data(), library->query);
  if (found.size() != kTopK || std::abs(found.front().score * found.front().score - floor_best) > 1e-3f * floor_best ||
      pool.execute([&] { return search(*library); }) != found) {
    state.SkipWithError("search disagrees with the floor or across thread counts");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(one_thread.execute([&] { return search(*library); }));

  const auto data = store->data();
  Timings best;
  for (int r = 0; r < kRounds; ++r) {
    best.floor = std::min(best.floor, seconds_of([&] {
      benchmark::DoNotOptimize(smallest_squared_distance(data, library->query));
    }));
    best.sequential = std::min(best.sequential, seconds_of([&] {
      benchmark::DoNotOptimize(one_thread.execute([&] { return search(*library); }));
    }));
    best.pooled = std::min(best.pooled, seconds_of([&] {
      benchmark::DoNotOptimize(pool.execute([&] { return search(*library); }));
    }));
    best.floor_pooled = std::min(best.floor_pooled, seconds_of([&] {
      benchmark::DoNotOptimize(pool.execute([&] { return smallest_squared_distance_pooled(data, library->query); }));
    }));
  }
  state.counters["FIGURE_vector_scan_vs_plain_loop"] = best.sequential / best.floor;
  state.counters["FIGURE_vector_scan_pool_speedup"] = best.sequential / best.pooled;
  state.counters["plain_loop_pool_speedup"] = best.floor / best.floor_pooled;
  state.counters["pool_threads"] = pool.max_concurrency();
  state.SetItemsProcessed(state.iterations() * kTracks);
}
BENCHMARK(bench_vector_scan)->Unit(benchmark::kMillisecond);

}  // namespace
