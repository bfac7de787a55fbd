// A chunked map over 4,000,000 items (the FNV-1a hash of each item's eight bytes, summed per
// chunk, the chunk sums kept in input order; four chunks per worker) on T = min(cores, 8) query
// workers, against the same map on the calling thread in the same run.
// FIGURE_query_pool_map_efficiency is the speedup divided by T (goal at least 0.6).
// limit query_pool_map_efficiency >= 0.6
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <string>
#include <optional>
#include <vector>

#include "ombrel/graph/core/parallel/parallel_region.hpp"
#include "ombrel/graph/core/parallel/worker_count.hpp"
#include "support/best_of.hpp"
#include "support/scale.hpp"

namespace {

namespace parallel = ombrel::graph::core::parallel;

const std::size_t kItems = bench_support::scaled<std::size_t>(4'000'000, 40'000);

std::optional<std::size_t> available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
  return static_cast<std::size_t>(CPU_COUNT(&set));
}

std::uint64_t item_hash(std::uint64_t item) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (int byte = 0; byte < 8; ++byte) {
    h ^= (item >> (8 * byte)) & 0xFF;
    h *= 0x100000001b3ULL;
  }
  return h;
}

// The hash sum of each chunk, computed on `pool` (inline without one).
std::vector<std::uint64_t> chunk_sums(parallel::QueryPool* pool, std::size_t chunks) {
  auto sums = parallel::map_chunks(pool, chunks, [&](std::size_t chunk) -> std::expected<std::uint64_t, std::string> {
    std::uint64_t sum = 0;
    for (std::size_t i = kItems * chunk / chunks; i < kItems * (chunk + 1) / chunks; ++i) sum += item_hash(i);
    return sum;
  });
  return sums.value_or(std::vector<std::uint64_t>{});
}

void bench_query_pool_map_efficiency(benchmark::State& state) {
  // The processors this process may use (taskset narrows them), at most 8.
  const std::size_t workers = std::min<std::size_t>(parallel::query_worker_count(std::nullopt, available_cores()), 8);
  auto pool = parallel::QueryPool::start(workers, parallel::start_query_thread);
  if (!pool) {
    state.SkipWithError(pool.error().c_str());
    return;
  }
  const std::size_t chunks = 4 * workers;
  const auto expected = chunk_sums(nullptr, chunks);
  if (expected.size() != chunks || chunk_sums(pool->get(), chunks) != expected) {
    state.SkipWithError("the pooled map differs from the sequential one");
    return;
  }
  double best_pooled = 0, best_sequential = 0;
  for (auto _ : state) {
    std::tie(best_pooled, best_sequential) = bench_support::best_seconds(
        20, [&] { benchmark::DoNotOptimize(chunk_sums(pool->get(), chunks)); },
        [&] { benchmark::DoNotOptimize(chunk_sums(nullptr, chunks)); });
  }
  const double speedup = best_sequential / best_pooled;
  state.counters["workers"] = static_cast<double>(workers);
  state.counters["speedup"] = speedup;
  state.counters["sequential_ms"] = best_sequential * 1e3;
  state.counters["pooled_ms"] = best_pooled * 1e3;
  state.counters["FIGURE_query_pool_map_efficiency"] = speedup / static_cast<double>(workers);
}
BENCHMARK(bench_query_pool_map_efficiency)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
