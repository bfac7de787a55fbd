// Library scan benchmarks:
// - a rescan of an unchanged library of 2,000 files whose records are all present and fresh,
//   every file reused by size and modification time (FIGURE_rescan_2000_s, goal at most 1 s);
//   the floor beside it reads and parses the same 2,000 records directly.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "cadentia/record/analysis_record.hpp"
#include "cadentia/scan/analyzer.hpp"
#include "cadentia/scan/cache.hpp"
#include "cadentia/scan/freshness.hpp"
#include "cadentia/scan/scan_library.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kRescanFiles = 2000;

// A folder under the system's temporary folder, removed at exit.
struct BenchDir {
  fs::path path = fs::temp_directory_path() / fmt::format("cadentia_scan_bench_{}", ::getpid());
  BenchDir() { fs::create_directories(path); }
  ~BenchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const BenchDir& bench_dir() {
  static const BenchDir dir;
  return dir;
}

// A record the size of a three-minute track's: beats, onsets, curves and chord lists filled.
cadentia::record::AnalysisRecord sized_record(const cadentia::record::SourceInfo& source,
                                              const std::vector<std::string>& features) {
  cadentia::record::AnalysisRecord r;
  r.source = source;
  auto& a = r.analysis;
  a.provenance = {6, 44100, 512, "playlist", cadentia::scan::normalized_features(features), {}, "tymbra-vocalness-v2",
                  {}};
  a.duration_sec = 180.0f;
  for (std::size_t i = 0; i < 360; ++i) a.beats.push_back(i * 43);
  for (std::size_t i = 0; i < 900; ++i) a.onset_frames.push_back(i * 17);
  a.loudness_curve = std::vector<float>(180, -14.25f);
  a.energy_curve = std::vector<float>(360, 0.5f);
  a.tempo_curve = std::vector<float>(180, 120.5f);
  a.chord_sequence = std::vector<std::string>(360, "A:min");
  a.chord_events = std::vector<cadentia::record::ChordEventDto>(90, {"C:maj", 1.5f, 3.25f});
  a.embedding = std::vector<float>(48, 0.125f);
  a.embedding_version = 2;
  a.provenance.aggression_model_id = "aggression-rank-v3-sr22050";
  a.aggression_score = a.aggression_confidence = a.aggression_forcefulness = 0.5f;
  a.aggression_harshness = a.aggression_tension = a.aggression_rhythm = 0.5f;
  a.fingerprint = std::vector<std::uint32_t>(480, 123456789u);
  a.mfcc_mean = std::vector<float>(13, -3.5f);
  a.chroma_mean = std::vector<float>(12, 0.25f);
  return r;
}

// Analyses nothing: hands back a sized record at once.
class InstantAnalyzer final : public cadentia::scan::Analyzer {
 public:
  explicit InstantAnalyzer(std::vector<std::string> features) : features_(std::move(features)) {}
  std::expected<cadentia::record::AnalysisRecord, tymbra::error::TymbraError> analyze_one(
      const cadentia::scan::AnalyzeRequest& request) const override {
    return sized_record(request.source, features_);
  }

 private:
  std::vector<std::string> features_;
};

// 2,000 distinct files in 40 folders, scanned once so every record and the index exist.
const fs::path& scanned_library() {
  static const fs::path root = [] {
    const fs::path library = bench_dir().path / "rescan";
    for (std::size_t i = 0; i < kRescanFiles; ++i) {
      const fs::path file = library / fmt::format("artist{:02}/track{:04}.mp3", i % 40, i);
      fs::create_directories(file.parent_path());
      std::FILE* out = std::fopen(file.c_str(), "wb");
      const std::string bytes = fmt::format("audio frames of track {:08}", i) + std::string(4096, 'x');
      std::fwrite(bytes.data(), 1, bytes.size(), out);
      std::fclose(out);
    }
    const InstantAnalyzer analyzer(cadentia::scan::default_features());
    (void)cadentia::scan::scan_library_with(library, {cadentia::scan::default_features(), {}, {}}, analyzer);
    return library;
  }();
  return root;
}

void bench_rescan_unchanged_library(benchmark::State& state) {
  const fs::path& library = scanned_library();
  const InstantAnalyzer analyzer(cadentia::scan::default_features());
  const cadentia::scan::ScanOptions options{cadentia::scan::default_features(), {}, {}};
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto report = cadentia::scan::scan_library_with(library, options, analyzer);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!report || report->reused_stat_match != kRescanFiles) {
      state.SkipWithError("the rescan did not reuse every file by stat");
      return;
    }
  }
  state.counters["FIGURE_rescan_2000_s"] = seconds;
}
BENCHMARK(bench_rescan_unchanged_library)->Unit(benchmark::kMillisecond)->Iterations(3);

// Floor: reading and parsing the same records, nothing else.
void bench_read_2000_records(benchmark::State& state) {
  const fs::path& library = scanned_library();
  const cadentia::scan::cache::Cache cache(library);
  const auto index = cache.load_index_file();
  for (auto _ : state) {
    std::size_t loaded = 0;
    for (const auto& [path, entry] : index->entries) loaded += cache.load_record(entry.content_hash).has_value();
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(bench_read_2000_records)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
