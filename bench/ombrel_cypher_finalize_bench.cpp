// Result finalisation of 1,000,000 projected rows (two Int64 and two short String values each,
// bound in column order), against its floors in the same run: a hand-written loop moving the same
// values out of the same rows into per-row vectors in column order, on the calling thread and in
// chunks on the whole query pool. Finalisation hands the emptied rows to a pool worker to
// release, so the floors' emptied rows are released after their timing too.
// FIGURE_finalize_vs_move_loop: the conversion on a one-thread query pool over the move loop
// (goal at most 1.5). FIGURE_finalize_pool_vs_parallel_move_loop: finalize_result on the whole
// query pool over the move loop on the same pool (goal at most 1.5). The moves are bound by memory
// bandwidth, which more threads do not widen, so the pool's speedup is shown beside them as
// FIGURE_finalize_pool_speedup (the one-thread conversion over the pooled one, divided by the
// pool's thread count) with the move loop's own as move_loop_pool_speedup.
// limit finalize_pool_vs_parallel_move_loop <= 1.5
// limit finalize_vs_move_loop <= 1.5
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "ombrel/graph/core/parallel/parallel_region.hpp"
#include "ombrel/graph/core/parallel/query_pool.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/detail/row_conversion.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "support/best_of.hpp"
#include "support/scale.hpp"

namespace {

namespace cypher = ombrel::graph::languages::cypher;
namespace parallel = ombrel::graph::core::parallel;
using ombrel::datatypes::Value;
using ValueRows = cypher::executor::detail::ValueRows;

const std::size_t kRows = bench_support::scaled<std::size_t>(1'000'000, 10'000);
constexpr int kRounds = 5;
const std::vector<std::string> kColumns = {"plays", "year", "genre", "key"};

std::vector<cypher::ResultRow> projected_rows() {
  static const char* const kGenres[] = {"rock", "jazz", "ambient", "techno"};
  std::vector<cypher::ResultRow> rows(kRows);
  for (std::size_t i = 0; i < kRows; ++i) {
    auto& projected = rows[i].projected;
    projected.entries.reserve(kColumns.size());
    projected.insert("plays", Value::int64(static_cast<std::int64_t>(i)));
    projected.insert("year", Value::int64(1960 + static_cast<std::int64_t>(i % 60)));
    projected.insert("genre", Value::string(kGenres[i % 4]));
    projected.insert("key", Value::string(std::to_string(i % 12) + "A"));
  }
  return rows;
}

ValueRows move_loop(std::vector<cypher::ResultRow>& rows) {
  ValueRows converted;
  converted.reserve(rows.size());
  for (cypher::ResultRow& row : rows) {
    std::vector<Value> values;
    values.reserve(kColumns.size());
    for (auto& entry : row.projected.entries) values.push_back(std::move(entry.second));
    converted.push_back(std::move(values));
  }
  return converted;
}

// The move loop in chunks on `pool`, as the conversion splits its rows.
ValueRows parallel_move_loop(parallel::QueryPool* pool, std::vector<cypher::ResultRow>& rows) {
  ValueRows converted(rows.size());
  const std::size_t chunks = std::max<std::size_t>(1, std::min(rows.size(), 4 * pool->worker_count()));
  parallel::run_chunks(pool, chunks, [&](std::size_t chunk) {
    const std::size_t end = rows.size() * (chunk + 1) / chunks;
    for (std::size_t i = rows.size() * chunk / chunks; i < end; ++i) {
      std::vector<Value> values;
      values.reserve(kColumns.size());
      for (auto& entry : rows[i].projected.entries) values.push_back(std::move(entry.second));
      converted[i] = std::move(values);
    }
  });
  return converted;
}

ValueRows on_pool(parallel::QueryPool* pool, std::vector<cypher::ResultRow>& rows) {
  auto converted = cypher::executor::detail::convert_rows_in_parallel(std::move(rows), kColumns, {}, pool);
  return converted ? std::move(*converted) : ValueRows{};
}

ValueRows finalized(const cypher::executor::CypherExecutor& executor, std::vector<cypher::ResultRow>& rows) {
  cypher::ResultSet set{.rows = std::move(rows), .columns = kColumns, .lazy_return = std::nullopt};
  auto result = executor.finalize_result(std::move(set));
  return result ? std::move(result->rows) : ValueRows{};
}

// The fastest of kRounds timed runs of each of `converts` over fresh rows, made outside the
// timing, the rounds alternated so that every conversion meets the same machine; rows that a
// conversion leaves are released after it, and so are the converted rows, as the reader of a
// result releases them.
using Convert = std::function<ValueRows(std::vector<cypher::ResultRow>&)>;

template <std::size_t N>
std::array<double, N> best_of_fresh_rows(const std::array<Convert, N>& converts) {
  std::array<double, N> best;
  best.fill(1e9);
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t c = 0; c < N; ++c) {
      auto rows = projected_rows();
      ValueRows converted;
      best[c] = std::min(best[c], bench_support::seconds_of([&] { converted = converts[c](rows); }));
      benchmark::DoNotOptimize(converted);
    }
  }
  return best;
}

void bench_finalize_projected_rows(benchmark::State& state) {
  auto single = parallel::QueryPool::start(1, parallel::start_query_thread);
  parallel::QueryPool* whole = parallel::pool();
  if (!single || whole == nullptr) {
    state.SkipWithError("no query pool");
    return;
  }
  ombrel::graph::dir_graph::DirGraph graph;
  const cypher::executor::QueryParams params;
  const auto executor = cypher::executor::CypherExecutor::with_params(graph, params, std::nullopt);
  const auto fresh = [](auto convert) {
    auto rows = projected_rows();
    return convert(rows);
  };
  const ValueRows expected = fresh(move_loop);
  if (fresh([&](auto& rows) { return on_pool(single->get(), rows); }) != expected ||
      fresh([&](auto& rows) { return parallel_move_loop(whole, rows); }) != expected ||
      fresh([&](auto& rows) { return finalized(executor, rows); }) != expected) {
    state.SkipWithError("finalisation differs from the move loop");
    return;
  }
  std::array<double, 4> best{};
  for (auto _ : state) {
    best = best_of_fresh_rows<4>({move_loop, [&](auto& rows) { return parallel_move_loop(whole, rows); },
                                  [&](auto& rows) { return on_pool(single->get(), rows); },
                                  [&](auto& rows) { return finalized(executor, rows); }});
  }
  const auto [floor, parallel_floor, one_thread, pooled] = best;
  const double threads = static_cast<double>(whole->worker_count());
  state.counters["floor_ms"] = floor * 1e3;
  state.counters["parallel_floor_ms"] = parallel_floor * 1e3;
  state.counters["one_thread_ms"] = one_thread * 1e3;
  state.counters["pool_ms"] = pooled * 1e3;
  state.counters["pool_threads"] = threads;
  state.counters["FIGURE_finalize_vs_move_loop"] = one_thread / floor;
  state.counters["FIGURE_finalize_pool_vs_parallel_move_loop"] = pooled / parallel_floor;
  state.counters["FIGURE_finalize_pool_speedup"] = one_thread / pooled / threads;
  state.counters["move_loop_pool_speedup"] = floor / parallel_floor / threads;
}
BENCHMARK(bench_finalize_projected_rows)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
