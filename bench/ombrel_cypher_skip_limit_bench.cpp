// A page of ordered rows past the first ones on the generated library of 100,000 Track nodes
// (memory storage), against the same ordering cut by a LIMIT alone in the same run: the least
// of a few alternated rounds in processor time of the calling thread.
// FIGURE_skip_limit_vs_limit: the tracks of energy above 0.4 with their genre, ordered by energy
// and title, SKIP 60 LIMIT 20, over the same query with LIMIT 80 (goal at most 2: a SKIP keeps
// the top SKIP+LIMIT rows as a LIMIT keeps its own, and sorts no more).
// FIGURE_skip_limit_hop_vs_scan: the same page over the same query without its hop to the genre
// (goal at most 3: the tracks are ranked by their own columns and only the page's rows are
// expanded to their genre and projected, so the hop adds little to the scan).
// limit skip_limit_vs_limit <= 2
// limit skip_limit_hop_vs_scan <= 3
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "support/keyed_music_library.hpp"
#include "support/music_query_run.hpp"
#include "support/scale.hpp"

namespace {

using bench_support::music_query::Rows;
namespace keyed_music = bench_support::keyed_music;
namespace music_query = bench_support::music_query;

const std::int64_t kTracks = bench_support::scaled<std::int64_t>(100'000, 5'000);
constexpr std::int64_t kSimilarPerTrack = 18;
constexpr std::size_t kSkip = 60;
constexpr std::size_t kLimit = 20;

std::string page_query(const std::string& cut) {
  return "MATCH (t:Track)-[:IN_GENRE]->(g:Genre) WHERE t.energy > 0.4 "
         "RETURN t.title AS title, g.name AS genre, t.energy AS energy ORDER BY energy DESC, title " +
         cut;
}

// The library both benchmarks read, built once.
const std::shared_ptr<ombrel::graph::dir_graph::DirGraph>& library() {
  static const std::shared_ptr<ombrel::graph::dir_graph::DirGraph> graph = keyed_music::build(kTracks, kSimilarPerTrack);
  return graph;
}

void bench_skip_limit(benchmark::State& state) {
  const std::shared_ptr<ombrel::graph::dir_graph::DirGraph>& graph = library();
  const std::string paged = page_query(fmt::format("SKIP {} LIMIT {}", kSkip, kLimit));
  const std::string limited = page_query(fmt::format("LIMIT {}", kSkip + kLimit));
  const Rows page = music_query::run_on(*graph, paged);
  Rows top = music_query::run_on(*graph, limited);
  if (top.size() != kSkip + kLimit) {
    state.SkipWithError("the LIMIT alone gives too few rows");
    return;
  }
  if (!music_query::same_rows(page, Rows(top.begin() + kSkip, top.end()))) {
    state.SkipWithError("the page is not the LIMIT's rows past the skipped ones");
    return;
  }
  music_query::report_against_floor(state, *graph,
                                    {paged, limited, "skip_limit_ms", "limit_ms", "FIGURE_skip_limit_vs_limit", false});
}
BENCHMARK(bench_skip_limit)->Unit(benchmark::kMillisecond)->Iterations(1);

void bench_skip_limit_hop(benchmark::State& state) {
  const std::shared_ptr<ombrel::graph::dir_graph::DirGraph>& graph = library();
  const std::string cut = fmt::format("SKIP {} LIMIT {}", kSkip, kLimit);
  const std::string scanned = "MATCH (t:Track) WHERE t.energy > 0.4 RETURN t.title AS title, t.energy AS energy "
                              "ORDER BY energy DESC, title " + cut;
  music_query::report_against_floor(
      state, *graph, {page_query(cut), scanned, "hop_page_ms", "scan_page_ms", "FIGURE_skip_limit_hop_vs_scan", false});
}
BENCHMARK(bench_skip_limit_hop)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
