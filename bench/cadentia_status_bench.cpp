// The config-driven status probe over one source of 20,000 cached records shaped like a
// three-minute track's, with its MP3 files and its built graph, against its floor: one load of
// the source's records, their build input fingerprint and one load of the graph
// (FIGURE_status_20k_vs_inputs, goal at most 2).
// limit status_20k_vs_inputs <= 2
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "cadentia/cli/status_command.hpp"
#include "cadentia/config/config.hpp"
#include "cadentia/graph/build.hpp"
#include "cadentia/graph/fingerprint.hpp"
#include "cadentia/record/analysis_record.hpp"
#include "cadentia/scan/cache.hpp"
#include "cadentia/scan/freshness.hpp"
#include "cadentia/scan/load_records.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/load_file.hpp"
#include "support/best_of.hpp"
#include "support/music_records.hpp"
#include "support/scale.hpp"

namespace {

namespace fs = std::filesystem;
using cadentia::record::AnalysisRecord;

const std::size_t kRecords = bench_support::scaled<std::size_t>(20000, 200);
constexpr std::size_t kStyles = 400;
constexpr int kRounds = 3;

// Makes a generated record one that a default scan keeps.
void make_fresh(AnalysisRecord& r) {
  auto& p = r.analysis.provenance;
  p.schema_version = cadentia::scan::kSchemaVersion;
  p.requested_features = cadentia::scan::normalized_features(cadentia::scan::default_features());
  p.aggression_model_id = "aggression-rank-v3-sr22050";
  auto& a = r.analysis;
  a.aggression_confidence = a.aggression_forcefulness = a.aggression_harshness = 0.5f;
  a.aggression_tension = a.aggression_rhythm = 0.5f;
}

// A scanned library (tiny MP3 files whose sizes and times the index holds, one record each), the
// configuration naming it and its built graph, under a temporary folder removed at the end.
class StatusLibrary {
 public:
  StatusLibrary() : dir_(fs::temp_directory_path() / fmt::format("cadentia_status_bench_{}", getpid())) {
    fs::remove_all(dir_);
    fs::create_directories(root());
    ::setenv("CADENTIA_HOME", (dir_ / "home").c_str(), 1);
    auto records = bench_support::make_records(kRecords, kStyles);
    const cadentia::scan::cache::Cache cache(root());
    cadentia::scan::cache::IndexEntries entries;
    fs::create_directories(cache.analysis_dir());
    for (auto& record : records) {
      make_fresh(record);
      const fs::path file = root() / record.source.path;
      fs::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary) << "ID3" << record.source.content_hash;
      struct stat info {};
      ::stat(file.c_str(), &info);
      entries[record.source.path] = {static_cast<std::uint64_t>(info.st_size), info.st_mtim.tv_sec,
                                     record.source.content_hash};
      // Written as the cache writes a record, less its fsyncs, which would make the setup last minutes.
      const auto text = record.to_json_pretty();
      ok_ = ok_ && text && (std::ofstream(cache.record_path(record.source.content_hash), std::ios::binary) << *text);
    }
    ok_ = ok_ && cache.save_index(entries).has_value();
    cadentia::config::Config config;
    config.sources = {fs::canonical(root()).string()};
    ok_ = ok_ && config.save().has_value();
    auto built = cadentia::graph::build_graph_from_sources(
        {{config.sources.front(), *cache.load_scan_fingerprint(), records}}, nullptr, "lib");
    ok_ = ok_ && built && cadentia::graph::save(*built, graph().native()).has_value();
  }
  ~StatusLibrary() { fs::remove_all(dir_); }

  bool ok() const { return ok_; }
  fs::path root() const { return dir_ / "music"; }
  fs::path graph() const { return dir_ / "home" / "music.omb"; }

 private:
  fs::path dir_;
  bool ok_ = true;
};

// The probe's status, with its report sent to /dev/null.
int quiet_status() {
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, STDOUT_FILENO);
  const int status = cadentia::cli::cmd_status({});
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(null);
  ::close(saved);
  return status;
}

void bench_status_20k_vs_inputs(benchmark::State& state) {
  const StatusLibrary library;
  if (!library.ok()) return state.SkipWithError("the library could not be written");
  if (quiet_status() != 0) return state.SkipWithError("the probe does not find the library fresh");
  double probe = 0.0;
  double floor = 0.0;
  for (auto _ : state) {
    std::tie(probe, floor) = bench_support::best_seconds(
        kRounds, [] { benchmark::DoNotOptimize(quiet_status()); },
        [&] {
          const auto records = cadentia::scan::load_records(library.root());
          benchmark::DoNotOptimize(cadentia::graph::build_input_fingerprint(*records));
          benchmark::DoNotOptimize(ombrel::graph::io::load_file(library.graph()));
        });
  }
  state.counters["status_s"] = probe;
  state.counters["inputs_s"] = floor;
  state.counters["FIGURE_status_20k_vs_inputs"] = probe / floor;
}
BENCHMARK(bench_status_20k_vs_inputs)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
