// Curation from Python against the engine: `curate_playlist` of the `_cadentia` module, called in
// a child interpreter on the saved 20,000-track library the build makes from generated records,
// against one load of the same file plus one curation in C++ (FIGURE_py_curate_vs_engine, goal
// at most 1.1). Both load the file afresh on every call; the Python figure includes converting
// the arguments and handing the result back through json.loads.
// limit py_curate_vs_engine <= 1.1
#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <string>

#include "cadentia/curation/select/curate_playlist.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/load_file.hpp"
#include "support/python_child.hpp"
#include "support/saved_music_library.hpp"

namespace {

namespace fs = std::filesystem;
namespace types = cadentia::curation::types;

constexpr int kRounds = 5;
constexpr int kAlternations = 5;

// The best of `rounds` calls of curate_playlist(path, {}) in a child interpreter, in seconds.
constexpr const char* kPythonRounds =
    "import sys, time, _cadentia\n"
    "path, rounds = sys.argv[1], int(sys.argv[2])\n"
    "best = 1e9\n"
    "for _ in range(rounds):\n"
    "    start = time.perf_counter()\n"
    "    run = _cadentia.curate_playlist(path, {})\n"
    "    best = min(best, time.perf_counter() - start)\n"
    "    assert len(run['track_ids']) == 25\n"
    "print(best)\n";

// What the child interpreter prints, as seconds; none when it fails.
std::optional<double> python_best_seconds(const fs::path& graph) {
  return bench_support::python_child_number(CADENTIA_PYTHON_EXECUTABLE, CADENTIA_MODULE_DIR, kPythonRounds,
                                            {graph.native(), std::to_string(kRounds)});
}

// One load of the file and one curation of 25 tracks under the general preset.
bool engine_call(const fs::path& graph) {
  const auto loaded = ombrel::graph::io::load_file_with(graph, ombrel::graph::io::LoadOptions::from_environment());
  if (!loaded) return false;
  const auto run = cadentia::curation::select::curate_playlist(
      **loaded, types::PlaylistBrief{}, types::PlaylistPolicy::for_preset(types::PlaylistPreset::kGeneral));
  return run && run->track_ids.size() == 25;
}

void bench_py_curate_vs_engine(benchmark::State& state) {
  const bench_support::SavedMusicLibrary library("cadentia_py_curate_bench");
  if (!engine_call(library.path())) return state.SkipWithError("the engine does not curate the saved library");
  const auto engine_round = [&] { benchmark::DoNotOptimize(engine_call(library.path())); };
  const auto python_round = [&] { return python_best_seconds(library.path()); };
  bench_support::report_python_vs_engine(state, "FIGURE_py_curate_vs_engine", kAlternations, kRounds, python_round,
                                         engine_round);
}
BENCHMARK(bench_py_curate_vs_engine)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
