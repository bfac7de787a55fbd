// `cadentia curate --json` run in-process on the configured graph of the 20,000-track library the
// build makes from generated records, against its floor: one load of the same graph file and one
// curation of the default brief under the general policy on it (FIGURE_cli_curate_vs_engine, goal
// at most 1.2).
// limit cli_curate_vs_engine <= 1.2
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "cadentia/cli/run.hpp"
#include "cadentia/curation/select/curate_playlist.hpp"
#include "cadentia/graph/build.hpp"
#include "common/json/value.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/load_file.hpp"
#include "support/best_of.hpp"
#include "support/load_average.hpp"
#include "support/music_records.hpp"
#include "support/scale.hpp"

namespace {

namespace fs = std::filesystem;

const std::size_t kRecords = bench_support::scaled<std::size_t>(20000, 200);
constexpr std::size_t kStyles = 400;
constexpr int kRounds = 7;

// A home whose configured graph is the library's, under a temporary folder removed at the end.
class CuratedHome {
 public:
  CuratedHome() : dir_(fs::temp_directory_path() / fmt::format("cadentia_cli_curate_bench_{}", getpid())) {
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "home");
    ::setenv("CADENTIA_HOME", (dir_ / "home").c_str(), 1);
    const auto records = bench_support::make_records(kRecords, kStyles);
    auto built = cadentia::graph::build_graph_from_sources({{"/lib", std::nullopt, records}}, nullptr, "lib");
    ok_ = built && cadentia::graph::save(*built, graph().native()).has_value();
  }
  ~CuratedHome() { fs::remove_all(dir_); }

  bool ok() const { return ok_; }
  fs::path graph() const { return dir_ / "home" / "music.omb"; }
  fs::path output() const { return dir_ / "curate.json"; }

 private:
  fs::path dir_;
  bool ok_ = false;
};

// Runs the command with its standard output sent to `out` and its standard error to /dev/null.
// The generated library fails the general audit, so the command prints its result and fails.
void curate_into(const fs::path& out) {
  const std::vector<std::string> args{"curate", "--json"};
  std::fflush(stdout);
  std::fflush(stderr);
  const int saved_out = ::dup(STDOUT_FILENO);
  const int saved_err = ::dup(STDERR_FILENO);
  const int sink = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(sink, STDOUT_FILENO);
  ::dup2(null, STDERR_FILENO);
  benchmark::DoNotOptimize(cadentia::cli::run(args));
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(saved_out, STDOUT_FILENO);
  ::dup2(saved_err, STDERR_FILENO);
  for (const int fd : {sink, null, saved_out, saved_err}) ::close(fd);
}

// Whether the command printed a curated playlist with 25 tracks.
bool command_curates(const fs::path& out) {
  curate_into(out);
  std::ifstream in(out);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto document = common::json::Value::parse(text);
  const auto* result = document ? document->find("result") : nullptr;
  const auto* ids = result ? result->find("track_ids") : nullptr;
  return ids && ids->as_array() && ids->as_array()->size() == 25;
}

bool engine_curates(const fs::path& path) {
  const auto graph = ombrel::graph::io::load_file_with(path, ombrel::graph::io::LoadOptions::from_environment());
  if (!graph) return false;
  const cadentia::curation::types::PlaylistBrief brief;
  const auto policy =
      cadentia::curation::types::PlaylistPolicy::for_preset(cadentia::curation::types::PlaylistPreset::kGeneral);
  const auto curated = cadentia::curation::select::curate_playlist(**graph, brief, policy);
  return curated && curated->track_ids.size() == brief.target_tracks;
}

void bench_cli_curate_vs_engine(benchmark::State& state) {
  const CuratedHome home;
  if (!home.ok()) return state.SkipWithError("the library could not be written");
  if (!engine_curates(home.graph())) return state.SkipWithError("the engine does not fill the playlist");
  if (!command_curates(home.output())) return state.SkipWithError("the command does not curate the library");
  double command = 0.0;
  double floor = 0.0;
  for (auto _ : state) {
    std::tie(command, floor) = bench_support::best_seconds(
        kRounds, [] { curate_into("/dev/null"); },
        [&] { benchmark::DoNotOptimize(engine_curates(home.graph())); });
  }
  state.counters["curate_command_s"] = command;
  state.counters["load_and_curate_s"] = floor;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_cli_curate_vs_engine"] = command / floor;
}
BENCHMARK(bench_cli_curate_vs_engine)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
