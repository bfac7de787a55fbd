// Curation from Python against the engine: `curate_playlist` of the `_cadentia` module, called in
// a child interpreter on the saved 20,000-track library the build makes from generated records,
// against one load of the same file plus one curation in C++ (FIGURE_py_curate_vs_engine, goal
// at most 1.1). Both load the file afresh on every call; the Python figure includes converting
// the arguments and handing the result back through json.loads.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "cadentia/curation/select/curate_playlist.hpp"
#include "cadentia/graph/build.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/load_file.hpp"
#include "support/best_of.hpp"
#include "support/load_average.hpp"
#include "support/music_records.hpp"

namespace {

namespace fs = std::filesystem;
namespace types = cadentia::curation::types;

constexpr std::size_t kRecords = 20000;
constexpr std::size_t kStyles = 400;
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

// The library's graph file, saved once into a folder removed at exit.
class SavedLibrary {
 public:
  SavedLibrary() : dir_(fs::temp_directory_path() / fmt::format("cadentia_py_curate_bench_{}", ::getpid())) {
    fs::create_directories(dir_);
    const auto records = bench_support::make_records(kRecords, kStyles);
    auto built = cadentia::graph::build_graph_from_sources({{"/lib", std::nullopt, records}}, nullptr, "lib");
    if (!built || !cadentia::graph::save(*built, path().native())) std::abort();
  }
  ~SavedLibrary() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path path() const { return dir_ / "library.omb"; }

 private:
  fs::path dir_;
};

// What the child interpreter prints, as seconds; none when it fails.
std::optional<double> python_best_seconds(const fs::path& graph) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return std::nullopt;
  const std::string rounds = std::to_string(kRounds);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipe_ends[1], STDOUT_FILENO);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    ::setenv("PYTHONPATH", CADENTIA_MODULE_DIR, 1);
    ::execl(CADENTIA_PYTHON_EXECUTABLE, CADENTIA_PYTHON_EXECUTABLE, "-c", kPythonRounds, graph.c_str(),
            rounds.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_ends[1]);
  std::string out;
  char buffer[256];
  for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) out.append(buffer, got);
  ::close(pipe_ends[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return std::strtod(out.c_str(), nullptr);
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
  const SavedLibrary library;
  if (!engine_call(library.path())) return state.SkipWithError("the engine does not curate the saved library");
  const auto engine_round = [&] { benchmark::DoNotOptimize(engine_call(library.path())); };
  double python = 1e9;
  double engine = 1e9;
  for (auto _ : state) {
    for (int i = 0; i < kAlternations; ++i) {
      const auto from_python = python_best_seconds(library.path());
      if (!from_python) return state.SkipWithError("the child interpreter failed");
      python = std::min(python, *from_python);
      for (int r = 0; r < kRounds; ++r) {
        engine = std::min(engine, bench_support::seconds_of(engine_round));
      }
    }
  }
  state.counters["python_ms"] = python * 1e3;
  state.counters["engine_ms"] = engine * 1e3;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_py_curate_vs_engine"] = python / engine;
}
BENCHMARK(bench_py_curate_vs_engine)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
