// Filtering 1,000,000 columnar candidates of one type by an Int64 Range and a String Equals.
// FIGURE_candidate_filter_vs_column_loop: the sequential filter's time over a hand-written
// loop over the same two columns' values, null flags, offsets and bytes (goal at most 4).
// FIGURE_candidate_filter_parallel_efficiency: with the parallel switch on T = min(cores, 8)
// query workers, the speedup over the sequential filter divided by T (goal at least 0.5).
// limit candidate_filter_parallel_efficiency >= 0.5 when idle
// limit candidate_filter_vs_column_loop <= 4
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ombrel/graph/core/parallel/query_pool.hpp"
#include "ombrel/graph/core/pattern_matching/pattern_executor.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "support/best_of.hpp"
#include "support/scale.hpp"

namespace {

namespace pm = ombrel::graph::core::pattern_matching;
namespace storage = ombrel::graph::storage;
using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
using storage::InternedKey;
using storage::column_store::FixedCells;
using storage::column_store::StrCells;

const std::uint32_t kCandidates = bench_support::scaled<std::uint32_t>(1'000'000, 200'000);

// Counts the processors the calling thread may run on, not those installed, so a run pinned to 4
// cores yields 4. If the call fails the answer is 1, and it is never below 1.
std::size_t available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<std::size_t>(std::max(CPU_COUNT(&set), 1));
}

// Tracks with a year (1950 + i % 70) and a genre ("genre{i % 50}"), every one columnar.
struct TrackGraph {
  DirGraph graph;
  pm::NodeList candidates;
  // Points into the column store held by `graph`, so it must not be used after the graph is gone.
  const storage::ColumnStore* store = nullptr;

  TrackGraph() {
    const InternedKey track = *graph.interner.get_or_intern("Track");
    const InternedKey year = *graph.interner.get_or_intern("year");
    const InternedKey genre = *graph.interner.get_or_intern("genre");
    auto tracks = std::make_shared<storage::ColumnStore>(
        *storage::ColumnStore::create(std::make_shared<ombrel::graph::dir_graph::TypeSchema>(), {}, graph.interner));
    // Row i of the store must describe node i, because column_loop uses a candidate's index
    // directly as its row. Each round therefore pushes one id, one title and one property row,
    // with year ahead of genre to match columns 0 and 1.
    for (std::uint32_t i = 0; i < kCandidates; ++i) {
      tracks->push_id(Value::int64(i));
      tracks->push_title(Value::null());
      (void)tracks->push_row(std::vector<storage::KeyValue>{{year, Value::int64(1950 + i % 70)},
                                                            {genre, Value::string("genre" + std::to_string(i % 50))}});
    }
    graph.backend.install_column_store(track, tracks);
    for (std::uint32_t row = 0; row < kCandidates; ++row) {
      candidates.push_back(*graph.backend.add_node(ombrel::graph::dir_graph::NodeData{
          Value::null(), Value::null(), track, storage::PropertyStorage(storage::PropertyStorage::Columnar{row})}));
    }
    // Read back from the backend, so column_loop scans the very store that the graph's nodes refer
    // to.
    store = graph.backend.column_store(track);
  }
};

const pm::PropertyMatchers& matchers() {
  // The lower bound is included and the upper is not: 1970 <= year < 1990. Together with the genre
  // this keeps 2 rows of every 350, those with i % 350 equal to 107 (year 1987) or 307 (year
  // 1977), which makes 5,714 of 1,000,000.
  static const pm::PropertyMatchers kMatchers{
      {"year", pm::matcher::Range{Value::int64(1970), true, Value::int64(1990), false}},
      {"genre", pm::matcher::Equals{Value::string("genre7")}}};
  return kMatchers;
}

// The floor: the same test written against the two columns' arrays.
pm::NodeList column_loop(const TrackGraph& tracks) {
  const auto& years = std::get<FixedCells<std::int64_t>>(tracks.store->column(0)->cells());
  const auto& genres = std::get<StrCells>(tracks.store->column(1)->cells());
  const auto year_values = years.data.as_slice();
  const auto year_nulls = years.nulls.as_slice();
  const auto offsets = genres.offsets.as_slice();
  const auto bytes = genres.data.as_raw_bytes();
  const auto genre_nulls = genres.nulls.as_slice();
  const std::string_view wanted = "genre7";
  pm::NodeList kept;
  for (const std::uint32_t row : tracks.candidates) {
    // Null flags are tested ahead of the values they guard, and the text is read last, after the
    // cheap integer tests have dropped most rows.
    if (year_nulls[row] != 0 || year_values[row] < 1970 || year_values[row] >= 1990 || genre_nulls[row] != 0) continue;
    // A row's text runs from its own offset to the next row's, so the offsets need one entry more
    // than there are rows. With offsets starting at 0 and ten names of 6 bytes first, "genre7" in
    // row 7 spans bytes 42 to 48.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()) + offsets[row], offsets[row + 1] - offsets[row]);
    if (text == wanted) kept.push_back(row);
  }
  return kept;
}

void bench_candidate_filter(benchmark::State& state) {
  const std::size_t workers = std::min<std::size_t>(available_cores(), 8);
  // Set before the first filter runs, and the last argument replaces a value already present in
  // the environment.
  setenv("OMBREL_QUERY_THREADS", std::to_string(workers).c_str(), 1);
  const TrackGraph tracks;
  const pm::QueryParams params;
  const pm::PatternExecutor sequential{.graph = tracks.graph, .prebound = pm::empty_bindings(), .params = params};
  const pm::PatternExecutor parallel{.graph = tracks.graph, .prebound = pm::empty_bindings(), .params = params, .parallel = true};
  const auto expected = column_loop(tracks);
  // Timing starts once both executors return the loop's exact list. The filters_in_parallel test
  // keeps a sequential fallback from being reported as parallel speed, and an empty list is
  // refused because it would make the agreement meaningless.
  if (sequential.filter_node_candidates(tracks.candidates, &matchers(), {}) != expected ||
      parallel.filter_node_candidates(tracks.candidates, &matchers(), {}) != expected ||
      !parallel.filters_in_parallel(tracks.candidates, &matchers()) || expected.empty()) {
    state.SkipWithError("the filters disagree with the column loop");
    return;
  }
  double filter = 0, floor = 0, pooled = 0, again = 0;
  for (auto _ : state) {
    std::tie(filter, floor) = bench_support::best_seconds(
        10, [&] { benchmark::DoNotOptimize(sequential.filter_node_candidates(tracks.candidates, &matchers(), {})); },
        [&] { benchmark::DoNotOptimize(column_loop(tracks)); });
    // The sequential filter is timed again here, so that the speedup compares two times taken side
    // by side instead of one from the earlier measurement.
    std::tie(pooled, again) = bench_support::best_seconds(
        10, [&] { benchmark::DoNotOptimize(parallel.filter_node_candidates(tracks.candidates, &matchers(), {})); },
        [&] { benchmark::DoNotOptimize(sequential.filter_node_candidates(tracks.candidates, &matchers(), {})); });
  }
  // The pool's own count is used for the division, not the number requested above.
  const std::size_t pool_workers = ombrel::graph::core::parallel::pool()->worker_count();
  state.counters["workers"] = static_cast<double>(pool_workers);
  state.counters["filter_ms"] = filter * 1e3;
  state.counters["loop_ms"] = floor * 1e3;
  state.counters["pooled_ms"] = pooled * 1e3;
  state.counters["FIGURE_candidate_filter_vs_column_loop"] = filter / floor;
  // Speedup per worker: 8 ms sequential against 1.6 ms pooled is a speedup of 5, and with 8
  // workers the figure is 0.625.
  state.counters["FIGURE_candidate_filter_parallel_efficiency"] = (again / pooled) / static_cast<double>(pool_workers);
}
BENCHMARK(bench_candidate_filter)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
