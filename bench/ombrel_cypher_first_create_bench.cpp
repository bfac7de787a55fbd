// The first writes of a process on the generated library of 100,000 Track nodes as an open of
// its saved file leaves it, each against the same write made later in the same run, in wall
// time (a write's page faults are its cost).
// FIGURE_first_node_create_vs_later_100k: the first node CREATE after the open over the mean of
// kColdCreates later ones, each made right after a walk over three times the last-level cache,
// each statement a text of its own, the least of a few rounds each in a fresh open (goal at most
// 5: a node's row is appended to its label's columns without regrowing them, and the first
// write does no work of its own that a later one skips). The later writes are made as cold as
// the first because the open of 100,000 nodes leaves the write path's code and data out of the
// caches: the first write then reads them from memory (some 1,000 last-level misses), which a
// later write made warm does not, so a warm ratio weighs the cache against about 50 µs of work,
// not the first write's own work. A first write regrowing every column (once 141-793 ms) or doing
// about 0.3 ms of work of its own would still read above 5.
// FIGURE_first_node_create_vs_warm_later_100k, without a limit: the first CREATE over the mean
// of the kLaterCreates that follow it at once, warm, as a user's next writes would meet them.
// One read runs between the open and the first CREATE, so that what the first statement of a
// thread pays whatever it is (the stack guard reading the thread's stack bounds) stays out of
// the write's figure. Beside it the first CREATE of one SIMILAR_TO relationship between two
// tracks matched by their key after the open, and the same MATCH alone.
// limit first_node_create_vs_later_100k <= 5
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "ombrel/graph/io/load_file.hpp"
#include "ombrel/graph/io/portable_writer.hpp"
#include "ombrel/graph/session/execute.hpp"
#include "support/best_of.hpp"
#include "support/cache_sweep.hpp"
#include "support/keyed_music_library.hpp"
#include "support/load_average.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
namespace keyed_music = bench_support::keyed_music;
namespace session = ombrel::graph::session;

const std::int64_t kTracks = bench_support::scaled<std::int64_t>(100'000, 5'000);
constexpr std::int64_t kSimilarPerTrack = 18;
constexpr int kRounds = 5;
constexpr int kLaterCreates = 20;
constexpr int kColdCreates = 10;

// The library saved in a private folder, removed at the end.
struct SavedLibrary {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / fmt::format("ombrel_first_create_bench_{}", ::getpid());
  std::filesystem::path file = dir / "music.omb";

  SavedLibrary() {
    std::filesystem::create_directories(dir);
    std::shared_ptr<DirGraph> graph = keyed_music::build(kTracks, kSimilarPerTrack);
    keyed_music::must(ombrel::graph::io::save_graph_with(graph, file).has_value(), "saving the library");
  }
  ~SavedLibrary() { std::filesystem::remove_all(dir); }
  SavedLibrary(const SavedLibrary&) = delete;
  SavedLibrary& operator=(const SavedLibrary&) = delete;

  std::shared_ptr<DirGraph> open() const {
    auto graph = ombrel::graph::io::load_file(file);
    keyed_music::must(graph.has_value(), "opening the library");
    return *graph;
  }
};

// The options of a statement reading `params`, which must outlive them.
// The page faults this process has taken so far that needed no read.
long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

session::ExecuteOptions with_params(const session::QueryParams& params) {
  session::ExecuteOptions options;
  options.params = params;
  return options;
}

// The wall time of one writing statement; aborts when it fails.
double write_seconds(DirGraph& graph, const std::string& text, const session::QueryParams& params) {
  const session::ExecuteOptions options = with_params(params);
  bool written = false;
  const double seconds =
      bench_support::seconds_of([&] { written = session::execute_mut(graph, text, options).has_value(); });
  keyed_music::must(written, text.c_str());
  return seconds;
}

// Each statement has a text of its own, so that each one is parsed and planned: the first and
// the later ones differ only by what the write itself costs.
double create_node_seconds(DirGraph& graph, int number) {
  return write_seconds(graph, fmt::format("CREATE (:Track {{content_hash: 'new-{}', energy: 0.5}})", number),
                       session::no_params());
}

const std::string kMatchPair = "MATCH (a:Track {content_hash: $a}), (b:Track {content_hash: $b}) ";

session::QueryParams pair_params() {
  return {{"a", Value::string(keyed_music::hash_text(17))}, {"b", Value::string(keyed_music::hash_text(4'242))}};
}

void bench_first_node_create(benchmark::State& state) {
  const SavedLibrary saved;
  const session::QueryParams pair = pair_params();
  double first = 1e9, warm_later = 1e9, cold_later = 1e9, first_relationship = 1e9, match = 1e9;
  long first_faults = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      const std::shared_ptr<DirGraph> graph = saved.open();
      keyed_music::must(session::execute_read(*graph, "RETURN 1 AS one", session::ExecuteOptions{}).has_value(),
                        "the read before the writes");
      const long faults_before = minor_faults();
      first = std::min(first, create_node_seconds(*graph, 0));
      first_faults = std::max(first_faults, minor_faults() - faults_before);
      double total = 0;
      for (int i = 1; i <= kLaterCreates; ++i) total += create_node_seconds(*graph, i);
      warm_later = std::min(warm_later, total / kLaterCreates);
      double cold_total = 0;
      for (int i = 1; i <= kColdCreates; ++i) {
        bench_support::sweep_caches();
        cold_total += create_node_seconds(*graph, kLaterCreates + i);
      }
      cold_later = std::min(cold_later, cold_total / kColdCreates);

      const std::shared_ptr<DirGraph> fresh = saved.open();
      match = std::min(match, bench_support::seconds_of([&] {
                         const auto read = session::execute_read(*fresh, kMatchPair + "RETURN count(*) AS n",
                                                                 with_params(pair));
                         keyed_music::must(read && read->result.rows.at(0).at(0) == Value::int64(1), "the pair's match");
                       }));
      first_relationship =
          std::min(first_relationship,
                   write_seconds(*fresh, kMatchPair + "CREATE (a)-[:SIMILAR_TO {score: 0.5}]->(b)", pair));
    }
  }
  state.counters["first_create_ms"] = first * 1e3;
  state.counters["first_create_page_faults"] = static_cast<double>(first_faults);
  state.counters["warm_later_create_ms"] = warm_later * 1e3;
  state.counters["cold_later_create_ms"] = cold_later * 1e3;
  state.counters["first_relationship_create_ms"] = first_relationship * 1e3;
  state.counters["pair_match_ms"] = match * 1e3;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_first_node_create_vs_later_100k"] = first / cold_later;
  state.counters["FIGURE_first_node_create_vs_warm_later_100k"] = first / warm_later;
}
BENCHMARK(bench_first_node_create)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
