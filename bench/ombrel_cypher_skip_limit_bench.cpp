// A page of ordered rows past the first ones on the generated library of 100,000 Track nodes
// (memory storage), against the same ordering cut by a LIMIT alone in the same run: the least
// of a few alternated rounds in processor time of the calling thread.
// FIGURE_skip_limit_vs_limit: the tracks of energy above 0.4 with their genre, ordered by energy
// and title, SKIP 60 LIMIT 20, over the same query with LIMIT 80 (goal at most 2: a SKIP keeps
// the top SKIP+LIMIT rows as a LIMIT keeps its own, and sorts no more).
// limit skip_limit_vs_limit <= 2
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

void bench_skip_limit(benchmark::State& state) {
  const std::shared_ptr<ombrel::graph::dir_graph::DirGraph> graph = keyed_music::build(kTracks, kSimilarPerTrack);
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

}  // namespace
