// Library scan benchmarks:
// - a rescan of an unchanged library of 2,000 files whose records are all present and fresh,
//   every file reused by size and modification time (FIGURE_rescan_2000_s, goal at most 1 s);
//   the floor beside it reads and parses the same 2,000 records directly;
// - a first scan of 32 generated three-minute tracks with the built-in analyzer, with one worker
//   and with the default worker count (FIGURE_scan_speedup_default_vs_1, goal at least 5), and
//   the process's peak resident memory divided by the default worker count
//   (FIGURE_scan_peak_mb_per_worker, goal under 300);
// - a first scan of four distinct 60-minute generated tracks with the default worker count and
//   a memory budget of 2 GB, in a child process of its own: its peak resident memory
//   (FIGURE_scan_4x60min_budget_2gb_peak_mb, goal under 2500).
// limit rescan_2000_s <= 1
// limit scan_4x60min_budget_2gb_peak_mb < 2500
// limit scan_peak_mb_per_worker < 300
// limit scan_speedup_default_vs_1 >= 5 when idle
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "cadentia/record/analysis_record.hpp"
#include "cadentia/scan/analyzer.hpp"
#include "cadentia/scan/cache.hpp"
#include "cadentia/scan/freshness.hpp"
#include "cadentia/scan/scan_library.hpp"
#include "cadentia/scan/tymbra_analyzer.hpp"
#include "cadentia/scan/vocalness_check.hpp"
#include "support/child_peak.hpp"
#include "support/scale.hpp"
#include "tymbra/fixtures/audio_fixtures.hpp"
#include "tymbra/fixtures/generated_music.hpp"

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
  // The current schema, or the rescan would take every record as stale.
  a.provenance = {cadentia::scan::kSchemaVersion, 44100, 512, "playlist",
                  cadentia::scan::normalized_features(features), {}, "tymbra-vocalness-v2", {}};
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
  std::expected<cadentia::scan::AnalyzedTrack, tymbra::error::TymbraError> analyze_one(
      const cadentia::scan::AnalyzeRequest& request) const override {
    return cadentia::scan::AnalyzedTrack{sized_record(request.source, features_)};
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

const std::size_t kSpeedupTracks = bench_support::scaled<std::size_t>(32, 2);
const double kTrackSeconds = bench_support::scaled(180.0, 5.0);
// The length of each of the six segments of an hour-long track.
const double kSegmentSeconds = bench_support::scaled(600.0, 5.0);
constexpr std::uint32_t kTrackRate = 44100;

// 32 distinct three-minute tracks, encoded on all cores.
const fs::path& three_minute_library() {
  static const fs::path root = [] {
    namespace fx = tymbra::fixtures;
    const fs::path library = bench_dir().path / "speedup";
    fs::create_directories(library);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> encoders;
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
      encoders.emplace_back([&] {
        for (std::size_t i = next++; i < kSpeedupTracks; i = next++) {
          const double root_note = 48 + static_cast<double>(i % 12);
          auto samples = fx::chord_progression({{int(root_note), int(root_note) + 4, int(root_note) + 7},
                                                {int(root_note) + 5, int(root_note) + 9, int(root_note) + 12}},
                                               kTrackSeconds / 2, kTrackRate);
          const auto clicks = fx::click_track(90.0 + 2.0 * i, 4, kTrackSeconds, kTrackRate);
          for (std::size_t s = 0; s < samples.size() && s < clicks.samples.size(); ++s) samples[s] += clicks.samples[s];
          fx::write_mp3(library / fmt::format("track{:02}.mp3", i), samples, 1, kTrackRate, {.title = "Bench"});
        }
      });
    for (auto& e : encoders) e.join();
    return library;
  }();
  return root;
}

double peak_rss_mb() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// The process's processor time so far, user and system, in seconds.
double cpu_seconds() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One full scan of the library from an empty cache; its wall time in seconds. `cores` is the
// processor time it took divided by its wall time.
double timed_fresh_scan(const cadentia::scan::Analyzer& analyzer, std::size_t workers, bool& ok, double& cores) {
  const fs::path& library = three_minute_library();
  fs::remove_all(library / ".cadentia");
  const double cpu_start = cpu_seconds();
  const auto start = Clock::now();
  auto report = cadentia::scan::scan_library_with(library, {cadentia::scan::default_features(), {}, {}}, analyzer,
                                                  {workers, {}});
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ok = report && report->analyzed == kSpeedupTracks;
  cores = (cpu_seconds() - cpu_start) / seconds;
  return seconds;
}

// The analyzer of a library scan with the built-in model; nothing, the benchmark skipped, when
// that model does not build.
std::optional<cadentia::scan::TymbraAnalyzer> scan_analyzer(benchmark::State& state) {
  auto model = cadentia::scan::builtin_vocalness_model();
  if (!model) {
    state.SkipWithError("the built-in vocalness model does not build");
    return std::nullopt;
  }
  return cadentia::scan::TymbraAnalyzer(
      cadentia::scan::TymbraAnalyzer::scan_config(cadentia::scan::default_features(), *model));
}

void bench_scan_default_workers_vs_one(benchmark::State& state) {
  const auto built = scan_analyzer(state);
  if (!built) return;
  const cadentia::scan::TymbraAnalyzer& analyzer = *built;
  three_minute_library();
  const double baseline_mb = peak_rss_mb();
  const std::size_t workers = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  double one = 0, all = 0, peak_mb = 0, one_cores = 0, all_cores = 0;
  for (auto _ : state) {
    bool ok_one = false, ok_all = false;
    one = timed_fresh_scan(analyzer, 1, ok_one, one_cores);
    all = timed_fresh_scan(analyzer, 0, ok_all, all_cores);
    peak_mb = peak_rss_mb();
    if (!ok_one || !ok_all) {
      state.SkipWithError("a scan did not analyse every track");
      return;
    }
  }
  state.counters["one_worker_s"] = one;
  state.counters["default_workers_s"] = all;
  state.counters["one_worker_cores"] = one_cores;
  state.counters["default_workers_cores"] = all_cores;
  state.counters["baseline_mb"] = baseline_mb;
  state.counters["FIGURE_scan_speedup_default_vs_1"] = one / all;
  state.counters["FIGURE_scan_peak_mb_per_worker"] = peak_mb / static_cast<double>(workers);
}
BENCHMARK(bench_scan_default_workers_vs_one)->Unit(benchmark::kSecond)->Iterations(1);

// Four distinct hours of music: six ten-minute segments each, five of one piece and one of
// another, the other piece in a different place in every track.
const fs::path& hour_long_library() {
  static const fs::path root = [] {
    namespace fx = tymbra::fixtures;
    const fs::path library = bench_dir().path / "hours";
    fs::create_directories(library);
    const fs::path first = bench_dir().path / "segment_a.mp3", second = bench_dir().path / "segment_b.mp3";
    std::thread other([&] { fx::write_music_mp3(second, kSegmentSeconds, 2); });
    fx::write_music_mp3(first, kSegmentSeconds, 1);
    other.join();
    for (std::size_t track = 0; track < 4; ++track) {
      std::vector<fs::path> parts(6, first);
      parts[track] = second;
      fx::join_mp3s(parts, library / fmt::format("mix{}.mp3", track));
    }
    return library;
  }();
  return root;
}

void bench_scan_hour_long_tracks_within_budget(benchmark::State& state) {
  const auto built = scan_analyzer(state);
  if (!built) return;
  const cadentia::scan::TymbraAnalyzer& analyzer = *built;
  const fs::path& library = hour_long_library();
  constexpr std::uint64_t kBudget = 2ull << 30;
  double peak_mb = -1, seconds = 0;
  for (auto _ : state) {
    fs::remove_all(library / ".cadentia");
    const auto start = Clock::now();
    peak_mb = cadentia::bench::child_peak_mb([&] {
      const auto report = cadentia::scan::scan_library_with(library, {cadentia::scan::default_features(), {}, {}},
                                                            analyzer, {0, {}, kBudget});
      return report && report->analyzed == 4;
    });
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  }
  if (peak_mb < 0) state.SkipWithError("the scan did not analyse every track");
  state.counters["FIGURE_scan_4x60min_budget_2gb_peak_mb"] = peak_mb;
  state.counters["scan_s"] = seconds;
}
BENCHMARK(bench_scan_hour_long_tracks_within_budget)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
